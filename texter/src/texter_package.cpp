// SPDX-License-Identifier: MIT
// TexterPackage: one "$GS:<type>:<payload>" line of the SMS daemon.
#include "texter/texter.h"

namespace {
// Converts between a type with its payload and the daemon's text line. Writing refuses the types
// that isValid() rejects, while reading stores any number that parses, so callers check isValid()
// after loading. An unparsable line given to the raw constructor leaves type 0, an invalid
// package.
const char Tag[] = "$GS";
constexpr int TagLength = 3;
}  // namespace

TexterPackage::TexterPackage() : type(0) { }

TexterPackage::TexterPackage(int type_, const QByteArray &payload_) : type(type_), payload(payload_)
{ }

TexterPackage::TexterPackage(const QByteArray &raw) : type(0)
{
    loadRawPackage(raw);
}

TexterPackage::~TexterPackage() = default;

bool TexterPackage::isValid() const
{
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 65:
    case 66:
        return true;
    default:
        return false;
    }
}

QByteArray TexterPackage::rawPackage() const
{
    if (!isValid())
        return QByteArray();
    const QByteArray number = QByteArray::number(type, 10);
    QByteArray raw;
    // Two colons and the line feed: "$GS:65:0\n" takes 3 + 2 + 2 + 1 + 1 = 9 bytes.
    raw.reserve(TagLength + 2 + number.size() + payload.size() + 1);
    raw.append(Tag, TagLength).append(':').append(number).append(':').append(payload).append('\n');
    return raw;
}

void TexterPackage::loadRawPackage(const QByteArray &raw)
{
    if (!raw.startsWith(QByteArrayView(Tag, TagLength)))
        return;
    // The byte at index 3 is the tag's colon; it is not examined.
    const qsizetype colon = raw.indexOf(':', TagLength + 1);
    if (colon < 0)
        return;
    bool ok = false;
    // In "$GS:65:0" the second colon is at 6, so 6 - 3 - 1 = 2 digits are read from index 4.
    const int number =
        QByteArrayView(raw).sliced(TagLength + 1, colon - TagLength - 1).toInt(&ok, 10);
    if (!ok)
        return;
    if (colon + 1 >= raw.size())
        return;  // empty payload
    type = number;
    payload = raw.mid(colon + 1);
}
