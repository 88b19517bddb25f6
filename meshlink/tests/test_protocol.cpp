// SPDX-License-Identifier: MIT
// Message text, the message decoder and the payload field codecs, without
// sockets.
#include "protocol_p.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace meshlink;

namespace {

// Takes an explicit length so that comparisons cover zero bytes too; a plain char pointer would
// end the string at the first one.
std::string bytes(const unsigned char *p, size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), n);
}

}  // namespace

// The type is the hex number between the first two colons and the payload is everything after the
// second, so " 0x80:a:b" gives type 0x80 and payload "a:b". Text between "$WC" and the first colon
// is ignored, an empty type reads as 0, and a stray character such as the G in "8G" refuses the
// message.
TEST(MessageParse, Table)
{
    struct Case {
        const char *text;
        bool ok;
        uint32_t type;
        const char *payload;
    } cases[] = {
        {"$WC:80:00", true, 0x80, "00"},
        {"$WC:81:", true, 0x81, ""},
        {"$WC::x", true, 0x00, "x"},
        {"$WCX:80:y", true, 0x80, "y"},
        {"$WC:84:0003:01:06:00:01", true, 0x84, "0003:01:06:00:01"},
        {"$WC:1A3:p", true, 0x1A3, "p"},
        {"$WC: 0x80:a:b", true, 0x80, "a:b"},
        {"$WD:80:00", false, 0, ""},
        {"$WC80", false, 0, ""},
        {"$WC:8G:x", false, 0, ""},
        {"$W", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case &c : cases) {
        gw_message m;
        EXPECT_EQ(gw_message_parse(c.text, m), c.ok) << c.text;
        // Type and payload are compared only for accepted text; what a refused parse leaves in m
        // is not part of the contract.
        if (c.ok) {
            EXPECT_EQ(m.type, c.type) << c.text;
            EXPECT_EQ(m.payload, c.payload) << c.text;
        }
    }
}

TEST(MessageFormat, WireFormIncludesNul)
{
    // The lengths are given by hand because the closing NUL belongs to the result: "$WC:02:" is 7
    // characters, so 8 bytes are expected. The type is padded to two hex digits but not cut to
    // two, as 0x1A3 shows.
    EXPECT_EQ(gw_message_format(msg_register, ""), std::string("$WC:02:\0", 8));
    EXPECT_EQ(gw_message_format(msg_get_node, "addr:001A"), std::string("$WC:00:addr:001A\0", 17));
    EXPECT_EQ(gw_message_format(0x1A3, "x"), std::string("$WC:1A3:x\0", 10));
}

// The caller owns the returned text and releases it with free. A null format yields null instead
// of text.
TEST(FormatAlloc, GrowsForLongText)
{
    char *s = format_alloc("%s-%d", "ab", 7);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "ab-7");
    std::free(s);

    const std::string long_text(1500, 'x');
    s = format_alloc("%s", long_text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), long_text);
    std::free(s);

    char *(*unchecked)(const char *, ...) = format_alloc;  // a null format, past the format check
    EXPECT_EQ(unchecked(nullptr), nullptr);
}

// Feeds a stream to the decoder in every two-piece split and in single bytes;
// the messages that come out must be the same each time.
TEST(MessageDecoder, AnySplitGivesTheSameMessages)
{
    struct Case {
        std::string stream;
        std::vector<std::string> messages;
        bool partial_left;
    } cases[] = {
        {std::string("$WC:80:00\0", 10), {"$WC:80:00"}, false},
        {std::string("$WC:84:0001:01:09:00:01\0$WC:85:0005\0", 36),
         {"$WC:84:0001:01:09:00:01", "$WC:85:0005"},
         false},
        {std::string("$WC:81:\0$WC:84:00", 17), {"$WC:81:"}, true},
        {std::string("\0\0", 2), {"", ""}, false},
        {std::string("abc", 3), {}, true},
    };
    for (const Case &c : cases) {
        // Cuts 0 and size() pass one empty piece, so feed must accept a length of 0. The extra
        // round at size() + 1 stands for feeding single bytes.
        for (size_t cut = 0; cut <= c.stream.size() + 1; ++cut) {
            MessageDecoder d;
            if (cut <= c.stream.size()) {
                ASSERT_TRUE(d.feed(c.stream.data(), cut));
                ASSERT_TRUE(d.feed(c.stream.data() + cut, c.stream.size() - cut));
            } else {
                for (char ch : c.stream)
                    ASSERT_TRUE(d.feed(&ch, 1));
            }
            std::vector<std::string> got;
            // pop hands out only messages whose NUL has arrived, so the loop ends with unfinished
            // text still inside the decoder. That rest is what has_partial reports, and an empty
            // message between two NULs still counts as a message.
            for (std::string t; d.pop(t);)
                got.push_back(t);
            EXPECT_EQ(got, c.messages) << "cut " << cut;
            EXPECT_EQ(d.has_partial(), c.partial_left);
        }
    }
}

TEST(MessageDecoder, BoundsOneMessageAndDropsPartial)
{
    MessageDecoder d(16);
    // 15 characters and the NUL fit exactly.
    ASSERT_TRUE(d.feed(std::string(15, 'a').append(1, '\0').data(), 16));
    std::string t;
    ASSERT_TRUE(d.pop(t));
    EXPECT_EQ(t.size(), 15u);

    // A 16th character without NUL is too long, however it is split.
    EXPECT_TRUE(d.feed(std::string(10, 'b').data(), 10));
    // The bound applies to the collected text and not to one piece: 10 + 6 = 16 characters leave
    // no room for the NUL. From then on the decoder refuses all input, even a lone NUL, until
    // clear() is called.
    EXPECT_FALSE(d.feed(std::string(6, 'b').data(), 6));
    EXPECT_TRUE(d.failed());
    EXPECT_FALSE(d.feed("\0", 1));
    d.clear();
    EXPECT_FALSE(d.failed());

    ASSERT_TRUE(d.feed("$WC:8", 5));
    // Without this the next bytes would be appended to "$WC:8" and the message popped below would
    // start with that leftover.
    d.drop_partial();
    ASSERT_TRUE(d.feed(std::string("$WC:80:00\0", 10).data(), 10));
    ASSERT_TRUE(d.pop(t));
    EXPECT_EQ(t, "$WC:80:00");

    // Messages ended before the one too long are kept.
    MessageDecoder keep(16);
    const std::string mixed =
        std::string("ab\0", 3) + std::string(20, 'x') + std::string("\0cd\0", 4);
    // feed reports failure although "ab" was complete. Callers therefore have to pop what is ready
    // even after a false result; "cd", which follows the overlong text, is lost.
    EXPECT_FALSE(keep.feed(mixed.data(), mixed.size()));
    ASSERT_TRUE(keep.pop(t));
    EXPECT_EQ(t, "ab");
    EXPECT_FALSE(keep.pop(t));

    // The default bound is 64 KiB for text and NUL together.
    MessageDecoder big;
    const std::string fits(max_message_size - 1, 'x');
    EXPECT_TRUE(big.feed(fits.data(), fits.size()));
    EXPECT_FALSE(big.feed("y", 1));
}

// The result is the number of digits without the NUL, so n bytes need 2 * n + 1 characters: 3
// bytes fit an area of 7 but not one of 6. A count of zero or below writes an empty string and
// returns 0.
TEST(HexEncode, WritesWithinTheArea)
{
    char out[8];
    const unsigned char in[] = {0x00, 0xFF, 0x1A};
    EXPECT_EQ(hex_encode(out, sizeof out, in, 2), 4);
    EXPECT_STREQ(out, "00FF");
    EXPECT_EQ(hex_encode(out, sizeof out, in, 0), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(hex_encode(out, sizeof out, in, -3), 0);
    EXPECT_EQ(hex_encode(out, 7, in, 3), 6);
    EXPECT_STREQ(out, "00FF1A");

    // One byte short: refused, nothing written past the area.
    char small[7] = {'#', '#', '#', '#', '#', '#', '#'};
    std::vector<unsigned char> many(4, 0xAB);
    // The area is declared one character larger than the size passed, so the last '#' shows
    // whether anything was written beyond it. On refusal the area still becomes an empty string.
    EXPECT_EQ(hex_encode(small, 6, many.data(), 3), -1);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[6], '#');

    // A 1024-byte area carries at most 511 data bytes.
    char area[field_area];
    std::vector<unsigned char> data(max_send_data + 1, 0x11);
    // 511 bytes need 2 * 511 + 1 = 1023 characters and fit; 512 would need 1025.
    EXPECT_EQ(hex_encode(area, sizeof area, data.data(), max_send_data), 2 * max_send_data);
    EXPECT_EQ(hex_encode(area, sizeof area, data.data(), max_send_data + 1), -1);
}

// Decoding stops at the first pair that is not a number and keeps what came before, so "01ZZ02"
// gives one byte. A last single digit is dropped. In "0x10" the first pair is "0x", which gives
// nothing at all.
TEST(HexDecode, Table)
{
    struct Case {
        const char *text;
        std::string decoded;
    } cases[] = {
        {"01AB", std::string("\x01\xAB", 2)},
        {"01A", std::string("\x01", 1)},
        {"01ZZ02", std::string("\x01", 1)},
        {"", ""},
        {"ff00", std::string("\xFF\x00", 2)},
        {" 1-1", std::string("\x01\xFF", 2)},  // blank or sign and one digit
        {"0x10", ""},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        // The bytes are written over the text itself, which is why each case works on its own
        // copy. They may contain zeros, so only the returned count tells their length.
        const int n = hex_decode(&buf[0]);
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), c.decoded) << c.text;
    }
    EXPECT_EQ(hex_decode(nullptr), 0);
}

// Unlike hex_decode, a last single digit counts here ("ABC" ends in 0x0C) and a bad pair becomes 0
// without ending the decoding: "zz1G" gives 0, then 1. Missing bytes are 0 and text after 16
// digits is ignored.
TEST(IdentDecode, Table)
{
    struct Case {
        const char *text;
        unsigned char ident[8];
    } cases[] = {
        {"0102030405060708", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"ABC", {0xAB, 0x0C, 0, 0, 0, 0, 0, 0}},
        {"0102030405060708FFFF", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"zz1G", {0, 1, 0, 0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        unsigned char ident[8];
        // Filling with 0x55 first makes any byte that ident_decode fails to set show up in the
        // comparison.
        std::memset(ident, 0x55, sizeof ident);
        ident_decode(c.text, ident);
        EXPECT_EQ(bytes(ident, 8), bytes(c.ident, 8)) << c.text;
    }
}

// Each point takes three bytes from colon-separated hex fields. Fields beyond 3 * count are
// ignored, empty ones are skipped, and a value keeps its low byte only: "101::06:00" gives 01 06
// 00.
TEST(PointsDecode, Table)
{
    struct Case {
        int count;
        const char *text;
        std::string block;
    } cases[] = {
        {2, "01:06:00:02:09:00", std::string("\x01\x06\x00\x02\x09\x00", 6)},
        {1, "01:06:00:FF", std::string("\x01\x06\x00", 3)},
        {1, "101::06:00", std::string("\x01\x06\x00", 3)},
        {2, "01:06", std::string("\x01\x06\x00\x00\x00\x00", 6)},  // missing fields are 0
        {1, "", std::string(3, '\0')},
        {0, "01:02:03", ""},
        {-1, "01:02:03", ""},
    };
    for (const Case &c : cases) {
        // The caller frees the block. It is non-null even for a count of 0 or below, so null is
        // left to mean refusal, as for a count above max_point_count.
        unsigned char *block = points_decode(c.count, c.text);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(bytes(block, c.block.size()), c.block) << c.text;
        std::free(block);
    }
    EXPECT_EQ(points_decode(max_point_count + 1, "01"), nullptr);
}

TEST(EventPayloads, DecodeAsTheEventThreadReadsThem)
{
    ident_event id;
    decode_ident_event("0005:0000:0102030405060708", id);
    EXPECT_EQ(id.addr, 5);
    EXPECT_EQ(id.aux, 0);
    EXPECT_EQ(bytes(id.ident, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

    ident_event bare;
    decode_ident_event("0005", bare);
    EXPECT_EQ(bare.addr, 5);
    EXPECT_EQ(bytes(bare.ident, 8), std::string(8, '\0'));

    points_event pts;
    decode_points_event("0005:02:01:06:00:02:09:00", pts);
    EXPECT_EQ(pts.addr, 5);
    ASSERT_EQ(pts.point_count, 2);
    EXPECT_EQ(bytes(pts.points, 6), std::string("\x01\x06\x00\x02\x09\x00", 6));
    // The decoded event does not release its points block; whoever decodes it has to.
    std::free(pts.points);

    data_event d;
    decode_data_event("0003:01:06:00:01", d);
    EXPECT_EQ(d.addr, 3);
    EXPECT_EQ(d.desc0, 1);
    EXPECT_EQ(d.node_type, 6);
    EXPECT_EQ(d.desc2, 0);
    ASSERT_EQ(d.len, 1);
    EXPECT_EQ(d.data[0], '\x01');

    data_event empty;
    decode_data_event("0003:01:06:00:", empty);
    EXPECT_EQ(empty.len, 0);
    // Even without data the buffer holds one zero byte, so a callback may read data[0] when len is
    // 0.
    ASSERT_GE(empty.data.size(), 1u);
    EXPECT_EQ(empty.data[0], '\0');

    data_event none;
    decode_data_event("", none);
    EXPECT_EQ(none.addr, 0);
    EXPECT_EQ(none.len, 0);
    EXPECT_GE(none.data.size(), 1u);

    EXPECT_EQ(decode_addr_event("0005"), 5);
    EXPECT_EQ(decode_addr_event(""), 0);
}

// Fields longer than their 1023-character areas are cut, never written past.
TEST(EventPayloads, OverlongFieldsAreCut)
{
    points_event pts;
    // The text announces 0xFF = 255 points, that is 765 fields, far more than the field area can
    // take. The block keeps its full size of 765 bytes for the announced count.
    std::string text = "0001:FF:";
    for (int i = 0; i < 3 * 255; ++i)
        text += "7F:";
    decode_points_event(text, pts);
    ASSERT_EQ(pts.point_count, 255);
    ASSERT_NE(pts.points, nullptr);
    // 1023 characters hold 341 whole "7F:" fields; the rest are 0.
    EXPECT_EQ(pts.points[340], 0x7F);
    EXPECT_EQ(pts.points[341], 0x00);
    EXPECT_EQ(pts.points[3 * 255 - 1], 0x00);
    std::free(pts.points);

    ident_event id;
    decode_ident_event("0001:0002:" + std::string(5000, 'A'), id);
    EXPECT_EQ(id.ident[7], 0xAA);

    // The data text of a report has no such limit.
    data_event d;
    decode_data_event("0001:01:09:00:" + std::string(4000, 'F'), d);
    // 4000 digits give 2000 bytes, well beyond what a 1023-character area could carry.
    EXPECT_EQ(d.len, 2000);
}
