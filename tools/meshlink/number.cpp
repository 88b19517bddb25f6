// SPDX-License-Identifier: MIT
#include "number.h"

namespace meshlink_tool {

namespace {

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parse_hex(const std::string &text, unsigned long max, unsigned long &value)
{
    size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (i == text.size())
        return false;
    unsigned long v = 0;
    for (; i < text.size(); ++i) {
        const int d = digit(text[i]);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned long>(d);
        if (v > max)
            return false;
    }
    value = v;
    return true;
}

bool parse_hex_bytes(const std::string &text, std::vector<unsigned char> &out)
{
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

std::string hex_bytes(const unsigned char *bytes, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

}  // namespace meshlink_tool
