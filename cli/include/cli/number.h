// SPDX-License-Identifier: MIT
// Numbers as the tools and the simulators read and write them: hex digits,
// hex numbers and bytes (as on the gateway's wire and in the simulators'
// languages), and decimal numbers with a range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace cli {

// Value of one hex digit (either case), or -1.
constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The whole text as a hex number: 1 to max_digits digits (either case, no
// prefix, no sign) whose value is at most max. False for anything else;
// value is left alone then.
bool parse_hex(std::string_view text, std::size_t max_digits, uint64_t max, uint64_t &value);
template <typename Unsigned>
bool parse_hex(std::string_view text, std::size_t max_digits, Unsigned max, Unsigned &value)
{
    static_assert(std::is_unsigned_v<Unsigned> && sizeof(Unsigned) <= sizeof(uint64_t));
    uint64_t v = 0;
    if (!parse_hex(text, max_digits, uint64_t{max}, v))
        return false;
    value = static_cast<Unsigned>(v);
    return true;
}

// Hex bytes without separators ("01AB", either case), appended to out; ""
// gives none. False (out as it was) for an odd number of digits or a
// character that is not a hex digit.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t> &out);

// Bytes as hex digits without separators, upper case unless lower is set.
std::string hex_bytes(const uint8_t *bytes, std::size_t n, bool lower = false);

// A number in upper-case hex, at least width digits ("%0*X").
std::string hex_number(uint64_t value, int width);

// The bounds of the simulators' delays and repeat counts: a delay or wait of at
// most an hour, in milliseconds, and a count of at most a million.
constexpr long kMaxDelayMs = 3600L * 1000;
constexpr long kMaxRepeat = 1000000;

// Decimal digits only, at most 9 of them, of a value at most max.
bool parse_decimal(std::string_view text, long max, long &value);

// A number as strtol(.., 0) reads it (decimal, 0x hex, 0 octal), the whole
// text, within [min, max]. It begins with a digit, or with a sign where min
// is negative: no leading space, and no sign where only 0 or more is read (a
// port, a count, a block number).
bool parse_number(const std::string &text, long min, long max, long &value);

}  // namespace cli
