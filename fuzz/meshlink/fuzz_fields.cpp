// SPDX-License-Identifier: MIT
// The payload field codecs on arbitrary text: hex data, identifiers, point
// descriptors, and hex encoding into a bounded area. The first input byte
// chooses the point count and the encoding area size.
#include "protocol_p.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace meshlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int count = static_cast<int>(data[0]) - 8;  // -8 .. 247
    const size_t area = 1 + data[0] * 4;
    ++data;
    --size;
    const std::string text(reinterpret_cast<const char *>(data),
                           size);  // may hold NULs: C text ends at the first

    std::string buf = text;
    buf.push_back('\0');
    const int n = hex_decode(&buf[0]);
    if (n < 0 || static_cast<size_t>(n) * 2 > std::strlen(text.c_str()))
        std::abort();

    unsigned char ident[8];
    ident_decode(text.c_str(), ident);

    unsigned char *points = points_decode(count, text.c_str());
    if (!points)
        std::abort();
    if (count > 0)
        (void)points[3 * count - 1];  // the whole block is there
    std::free(points);

    // Encoding never writes past its area, and what fits decodes back.
    std::vector<char> out(area + 16, '#');
    const int written = hex_encode(out.data(), area, data, static_cast<int>(size));
    for (size_t i = area; i < out.size(); ++i) {
        if (out[i] != '#')
            std::abort();
    }
    if (written >= 0) {
        if (hex_decode(out.data()) != static_cast<int>(size) ||
            std::memcmp(out.data(), data, size) != 0)
            std::abort();
    }
    return 0;
}
