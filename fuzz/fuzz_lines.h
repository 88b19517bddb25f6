// SPDX-License-Identifier: MIT
// Cutting a fuzz input into lines, for the targets of line-oriented languages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

// Calls on_line(line) for every line of the input, without its line feed, in
// order, until on_line returns false. The last line may lack its line feed.
template <class OnLine>
void for_each_line(const uint8_t *data, size_t size, OnLine &&on_line)
{
    const char *p = reinterpret_cast<const char *>(data);
    const char *const end = p + size;
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const std::string line(p, lf ? lf : end);
        p = lf ? lf + 1 : end;
        if (!on_line(line))
            return;
    }
}

}  // namespace fuzz
