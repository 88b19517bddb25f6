// SPDX-License-Identifier: MIT
// Numbers of the tools and the simulators: hex digits, numbers and bytes.
#include "cli/number.h"

#include <gtest/gtest.h>

namespace {

// Checks the hex and decimal parsers and the hex formatters against literal good and bad texts.
// The weight is on the limits: digit counts, ranges, overflow, stray characters, and outputs that
// must stay as they were after a refusal. The tests share no state.
TEST(Number, HexNumbersKeepTheirDigitCountAndRange)
{
    struct Case {
        const char *text;
        size_t max_digits;
        uint64_t max;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"1a", 2, 0xFF, true, 0x1A},
        {"FFFF", 4, 0xFFFF, true, 0xFFFF},
        {"10000", 4, 0xFFFFFFFF, false, 0},  // too many digits
        {"100", 8, 0xFF, false, 0},  // above the range
        {"000000000000000000001", std::string_view::npos, 1, true, 1},
        {"FFFFFFFFFFFFFFFFF", std::string_view::npos, UINT64_MAX, false, 0},  // no wrap-around
        {"F", 8, 0, false, 0},
        {"", 8, 0xFF, false, 0},
        {"0x1", 8, 0xFF, false, 0},
        {"-1", 8, 0xFF, false, 0},
        {"1 ", 8, 0xFF, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 77, so a parser that wrote its output despite refusing the text would be
        // noticed.
        uint64_t v = 77;
        EXPECT_EQ(cli::parse_hex(c.text, c.max_digits, c.max, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 77u);
    }
    uint32_t small = 0;
    EXPECT_TRUE(cli::parse_hex("ffffffff", 8, 0xFFFFFFFFu, small));
    EXPECT_EQ(small, 0xFFFFFFFFu);
}

TEST(Number, HexBytesBothWays)
{
    // Starts with one byte to show that parsing appends and does not replace.
    std::vector<uint8_t> bytes{0x01};
    EXPECT_TRUE(cli::parse_hex_bytes("0aFF", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x0A, 0xFF}));
    // "0a-1" has a good first pair, yet not even that byte may be added.
    for (const char *bad : {"0", "0G", "0a-1", " 01"}) {
        EXPECT_FALSE(cli::parse_hex_bytes(bad, bytes)) << bad;
        EXPECT_EQ(bytes.size(), 3u) << bad;
    }
    EXPECT_EQ(cli::hex_bytes(bytes.data(), bytes.size()), "010AFF");
    EXPECT_EQ(cli::hex_bytes(bytes.data(), bytes.size(), true), "010aff");
    EXPECT_EQ(cli::hex_number(0x2A, 4), "002A");
}

TEST(Number, DecimalAndFreeFormNumbers)
{
    long v = 0;
    // Nine digits are the most accepted, and a value equal to max passes.
    EXPECT_TRUE(cli::parse_decimal("100000000", 100000000, v));
    EXPECT_EQ(v, 100000000);
    for (const char *bad : {"", "1000000000", "+1", "-1", "0x10", "12a"})
        EXPECT_FALSE(cli::parse_decimal(bad, 100000000, v)) << bad;
    EXPECT_FALSE(cli::parse_decimal("101", 100, v));

    EXPECT_TRUE(cli::parse_number("0x10", 0, 255, v));
    EXPECT_EQ(v, 16);
    // Both bounds are inclusive, and a negative min is what allows the sign.
    EXPECT_TRUE(cli::parse_number("-2147483648", INT32_MIN, INT32_MAX, v));
    EXPECT_EQ(v, INT32_MIN);
    // "-0" and "+1" would be in range but are refused for their sign, as min is 0; the twenty
    // nines overflow strtol, which sets errno.
    for (const char *bad :
         {"", "256", "-1", "1x", "99999999999999999999", "+1", "-0", " 1", "+0x10"})
        EXPECT_FALSE(cli::parse_number(bad, 0, 255, v)) << bad;
    EXPECT_TRUE(cli::parse_number("-5", -10, 10, v));
    EXPECT_EQ(v, -5);
    EXPECT_TRUE(cli::parse_number("+5", -10, 10, v));
    EXPECT_EQ(v, 5);
    // Signs are allowed here, but "--5" passes the first-character test and then strtol converts
    // nothing, leaving end at the start of the text.
    for (const char *bad : {" -5", "--5", "+-5"})
        EXPECT_FALSE(cli::parse_number(bad, -10, 10, v)) << bad;
}

}  // namespace
