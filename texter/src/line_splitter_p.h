// SPDX-License-Identifier: MIT
// Cutting the daemon's byte stream into lines, apart from any socket.
#pragma once

#include <QtCore/QByteArray>

#include <cstring>

namespace texter {

// Feeds one delivery of bytes. Calls onLine(const char *line, qsizetype length)
// for every complete line, in order, without its line feed. The start of an
// unfinished line waits in `partial`; a line of maxLine bytes or more is
// dropped up to its line feed (`discarding` remembers that across deliveries),
// so `partial` never holds maxLine bytes.
template <class OnLine>
void splitLines(QByteArray &partial, bool &discarding, const char *bytes, qsizetype size,
                qsizetype maxLine, OnLine &&onLine)
{
    auto keep = [&](const char *rest, qsizetype n) {
        if (discarding || n == 0)
            return;
        if (partial.size() + n >= maxLine) {
            partial.clear();
            discarding = true;
            return;
        }
        partial.append(rest, n);
    };
    auto findLf = [&](qsizetype from) -> qsizetype {
        const void *lf = std::memchr(bytes + from, '\n', size_t(size - from));
        return lf ? static_cast<const char *>(lf) - bytes : -1;
    };

    qsizetype start = 0;
    // First finish the line kept from earlier deliveries.
    if (discarding || !partial.isEmpty()) {
        const qsizetype end = findLf(0);
        if (end < 0) {
            keep(bytes, size);
            return;
        }
        const bool drop = discarding || partial.size() + end >= maxLine;
        discarding = false;
        if (!drop) {
            partial.append(bytes, end);
            onLine(partial.constData(), partial.size());
        }
        partial.resize(0);  // keeps the capacity for the next unfinished line
        start = end + 1;
    }
    // Then every complete line of this delivery.
    while (start < size) {
        const qsizetype end = findLf(start);
        if (end < 0)
            break;
        if (end - start < maxLine)
            onLine(bytes + start, end - start);
        start = end + 1;
    }
    keep(bytes + start, size - start);
}

// Splits a type-66 payload in place at every "-". True, with the three
// NUL-terminated parts, when there are exactly three parts (empty ones count).
inline bool splitThreeFields(QByteArray &payload, const char *parts[3])
{
    char *data = payload.data();
    char *const stop = data + payload.size();
    char *part = data;
    parts[0] = part;
    for (int i = 1; i < 3; ++i) {
        char *dash = static_cast<char *>(std::memchr(part, '-', size_t(stop - part)));
        if (!dash)
            return false;  // fewer than three parts
        *dash = '\0';
        part = dash + 1;
        parts[i] = part;
    }
    return std::memchr(part, '-', size_t(stop - part)) == nullptr;  // not four or more
}

}  // namespace texter
