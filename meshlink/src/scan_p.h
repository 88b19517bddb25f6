// SPDX-License-Identifier: MIT
// Reading fields of daemon payloads the way the C library's formatted input
// reads "%X", "%[^:]" and "%s", on a bounded piece of text (no NUL needed).
#pragma once

#include <cstddef>

namespace meshlink {

// Character classes of the C locale, inline: the decoders run per byte.
inline bool is_space_char(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Hex digit values by character, -1 for the rest: one load per character
// and no branch on the kind of digit.
struct HexDigitTable {
    signed char value[256];
    constexpr HexDigitTable() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int d = 0; d < 10; ++d)
            value['0' + d] = static_cast<signed char>(d);
        for (int d = 0; d < 6; ++d) {
            value['a' + d] = static_cast<signed char>(10 + d);
            value['A' + d] = static_cast<signed char>(10 + d);
        }
    }
};
inline constexpr HexDigitTable hex_digits{};

// Value of a hex digit, or -1.
inline int hex_digit_value(char c)
{
    return hex_digits.value[static_cast<unsigned char>(c)];
}

struct TextScanner {
    const char *p;
    const char *end;

    bool at_end() const { return p >= end; }
    bool is_space() const { return !at_end() && is_space_char(*p); }
    void skip_space()
    {
        while (is_space())
            ++p;
    }

    // A hexadecimal number of at most `width` characters as "%<width>X" reads
    // it: leading white space, then an optional sign and "0x" prefix that count
    // toward the width, then hex digits. False when nothing matched.
    bool hex(int width, unsigned &value)
    {
        skip_space();
        bool negative = false;
        if (width > 0 && !at_end() && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
            --width;
        }
        bool digits = false;
        if (width >= 2 && end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            width -= 2;
            digits = true;  // "0x" alone reads as 0
        }
        unsigned v = 0;
        for (int d; width > 0 && !at_end() && (d = hex_digit_value(*p)) >= 0; ++p, --width) {
            v = v * 16 + static_cast<unsigned>(d);
            digits = true;
        }
        value = negative ? 0u - v : v;
        return digits;
    }

    bool literal(char c)
    {
        if (at_end() || *p != c)
            return false;
        ++p;
        return true;
    }

    // "%[^:]": one or more characters up to the next ':'.
    bool up_to_colon(const char *&start, size_t &n)
    {
        start = p;
        while (!at_end() && *p != ':')
            ++p;
        n = static_cast<size_t>(p - start);
        return n > 0;
    }

    // "%s": leading white space, then one or more characters up to white space.
    bool word(const char *&start, size_t &n)
    {
        skip_space();
        start = p;
        while (!at_end() && !is_space())
            ++p;
        n = static_cast<size_t>(p - start);
        return n > 0;
    }
};

}  // namespace meshlink
