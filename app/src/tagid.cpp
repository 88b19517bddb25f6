// SPDX-License-Identifier: MIT
#include "tagid.h"

#include "usercode.h"

// Brings a reader's text to one form and hashes that form, so letter case and surrounding white
// space never make two tags of one.
QByteArray tagId(const QByteArray &text)
{
    const QByteArray id = text.trimmed().toLower();
    if (id.isEmpty() || id.size() > TagIdMaxBytes)
        return QByteArray();
    for (char c : id) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test.
        if (c <= ' ' || c > '~')
            return QByteArray();
    }
    return id;
}

QString tagIdProblem(const QByteArray &text)
{
    return tagId(text).isEmpty()
               ? QStringLiteral("a tag id has 1 to %1 printable ASCII characters without spaces")
                     .arg(TagIdMaxBytes)
               : QString();
}

QByteArray hashTag(const QByteArray &text)
{
    const QByteArray id = tagId(text);
    return id.isEmpty() ? QByteArray() : hashCode(id, TagIterations);
}
