// Reading fields of daemon payloads the way the C library's formatted input
// reads "%X", "%[^:]" and "%s", on a bounded piece of text (no NUL needed).
#pragma once

#include <cctype>
#include <cstddef>

namespace meshlink {

struct TextScanner {
    const char *p;
    const char *end;

    bool at_end() const { return p >= end; }
    bool is_space() const { return !at_end() && std::isspace(static_cast<unsigned char>(*p)); }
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
        while (width > 0 && !at_end() && std::isxdigit(static_cast<unsigned char>(*p))) {
            const char c = *p++;
            v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            --width;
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
