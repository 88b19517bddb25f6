// Fuzz target: the receiver's stream cutting (lines, then the three fields of
// an incoming SMS), fed in deliveries whose sizes come from the input.
//
// Input: first byte = delivery size (1..256), the rest = the daemon's stream.
// Checks: every line handed on is shorter than the bound and holds no line
// feed; the kept part of an unfinished line stays below the bound; the same
// stream fed in one delivery gives the same lines.
#include "line_splitter_p.h"

#include <texter/texter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr qsizetype kMaxLine = 512;  // small, so that the bound is reached

std::vector<QByteArray> cut(const char *bytes, qsizetype size, qsizetype step)
{
    std::vector<QByteArray> lines;
    QByteArray partial;
    bool discarding = false;
    for (qsizetype at = 0; at < size; at += step) {
        const qsizetype n = size - at < step ? size - at : step;
        texter::splitLines(partial, discarding, bytes + at, n, kMaxLine, [&](const char *line, qsizetype len) {
            if (len >= kMaxLine || std::memchr(line, '\n', size_t(len)))
                std::abort();
            lines.emplace_back(line, len);
        });
        if (partial.size() >= kMaxLine)
            std::abort();
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype step = data[0] % 256 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    const std::vector<QByteArray> pieces = cut(bytes, n, step);
    if (pieces != cut(bytes, n, n > 0 ? n : 1))
        std::abort();

    for (const QByteArray &line : pieces) {
        const TexterPackage package(line);
        if (package.type != 66)
            continue;
        QByteArray payload = package.payload;
        const char *parts[3] = {};
        if (texter::splitThreeFields(payload, parts)) {
            const char *end = payload.constData() + payload.size();
            for (const char *part : parts)
                if (!part || part < payload.constData() || part > end || std::strchr(part, '-'))
                    std::abort();
        }
    }
    return 0;
}
