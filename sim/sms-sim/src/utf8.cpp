// SPDX-License-Identifier: MIT
#include "smssim/utf8.h"

namespace smssim {

// Returns 0 for a malformed or cut-short sequence and leaves *code_out alone; i must be below
// s.size(), as the terminating NUL would count as a character.
size_t utf8_length(const std::string &s, size_t i, unsigned *code_out)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    if (c < 0x80) {
        if (code_out)
            *code_out = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0)
        n = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
        n = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
        n = 4, min = 0x10000;
    else
        return 0;
    if (i + n > s.size())
        return 0;
    // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F, >> 3 is 0x0F, >> 4 is 0x07.
    unsigned code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (d & 0x3F);
    }
    // Rejects overlong forms (C0 80 gives 0, below 0x80) and surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    if (code_out)
        *code_out = code;
    return n;
}

}  // namespace smssim
