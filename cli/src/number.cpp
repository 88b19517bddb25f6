// SPDX-License-Identifier: MIT
#include "cli/number.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace cli {

// Converts hex and decimal text to numbers or bytes, and values back to hex. The parsers take the
// whole text or return false, and write the caller's output only after every check has passed.
bool parse_hex(std::string_view text, std::size_t max_digits, uint64_t max, uint64_t &value)
{
    if (text.empty() || text.size() > max_digits)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        // Tests v * 16 + d <= max without overflow: for "100" with max 0xFF, v is 16 at the last
        // digit and 255 / 16 is 15, so it fails. d > max goes first, or max - d would wrap.
        if (d < 0 || static_cast<uint64_t>(d) > max || v > (max - static_cast<uint64_t>(d)) / 16)
            return false;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t> &out)
{
    if (text.size() % 2 != 0)
        return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

std::string hex_bytes(const uint8_t *bytes, std::size_t n, bool lower)
{
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string hex_number(uint64_t value, int width)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llX", width, static_cast<unsigned long long>(value));
    return buf;
}

bool parse_decimal(std::string_view text, long max, long &value)
{
    // Nine digits stay below 1000000000, which fits even a 32-bit long, so the loop cannot
    // overflow.
    if (text.empty() || text.size() > 9)
        return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > max)
        return false;
    value = v;
    return true;
}

bool parse_number(const std::string &text, long min, long max, long &value)
{
    if (text.empty())
        return false;
    const bool sign_allowed = min < 0;
    // strtol itself would skip leading spaces and take a sign; this refuses " 1", and "-0" when
    // min is not negative.
    if (!(text[0] >= '0' && text[0] <= '9') &&
        !(sign_allowed && (text[0] == '-' || text[0] == '+')))
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 also reads prefixes: "0x10" is 16 and "010" is 8.
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

}  // namespace cli
