// SPDX-License-Identifier: MIT
// Fuzz target: the receiver's stream cutting (lines, then the three fields of
// an incoming SMS), fed in deliveries whose sizes come from the input.
//
// Input: first byte = delivery size (1..256), the rest = the daemon's stream.
// Checks: every line handed on is shorter than the bound and holds no line
// feed; the kept part of an unfinished line stays below the bound; the same
// stream fed in one delivery gives the same lines.
//
// Every input runs in memory and keeps no list of lines: each cutting folds
// its lines into a digest, and the buffers live across inputs, so an input
// costs no allocation beyond the packages it holds.
#include "line_splitter_p.h"

#include <texter/texter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr qsizetype kMaxLine = 64;  // small, so that the bound is reached

// Count and FNV-1a digest of the lines one cutting handed on.
struct Digest {
    uint64_t lines = 0;
    uint64_t hash = 1469598103934665603ull;

    // Not the code under test: no coverage feedback from the hashing loop.
    __attribute__((no_sanitize("coverage"))) void add(const char *line, qsizetype len)
    {
        ++lines;
        for (qsizetype i = 0; i < len; ++i)
            hash = (hash ^ static_cast<unsigned char>(line[i])) * 1099511628211ull;
        hash = (hash ^ 0x100u) * 1099511628211ull;  // the end of a line
    }
    bool operator==(const Digest &o) const { return lines == o.lines && hash == o.hash; }
};

// An incoming SMS line is read as the receiver reads it.
void checkFields(const char *line, qsizetype len)
{
    const TexterPackage package(QByteArray::fromRawData(line, len));
    if (package.type != 66)
        return;
    QByteArray payload = package.payload;
    const char *parts[3] = {};
    if (!texter::splitThreeFields(payload, parts))
        return;
    const char *end = payload.constData() + payload.size();
    for (const char *part : parts)
        if (!part || part < payload.constData() || part > end || std::strchr(part, '-'))
            std::abort();
}

Digest cut(QByteArray &partial, const char *bytes, qsizetype size, qsizetype step, bool readFields)
{
    Digest digest;
    partial.resize(0);  // keeps its capacity for the next input
    bool discarding = false;
    for (qsizetype at = 0; at < size; at += step) {
        const qsizetype n = size - at < step ? size - at : step;
        texter::splitLines(partial, discarding, bytes + at, n, kMaxLine,
                           [&](const char *line, qsizetype len) {
                               if (len >= kMaxLine || std::memchr(line, '\n', size_t(len)))
                                   std::abort();
                               digest.add(line, len);
                               if (readFields)
                                   checkFields(line, len);
                           });
        if (partial.size() >= kMaxLine)
            std::abort();
    }
    return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Twice the line bound holds every case (an overlong line, then lines after
    // it); longer inputs only cost time.
    if (size > 1 + 2 * size_t(kMaxLine))
        return -1;
    static QByteArray partial;
    const qsizetype step = data[0] % 256 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    const Digest pieces = cut(partial, bytes, n, step, true);
    if (!(pieces == cut(partial, bytes, n, n > 0 ? n : 1, false)))
        std::abort();
    return 0;
}
