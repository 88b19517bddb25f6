// SPDX-License-Identifier: MIT
// The simulated 13.56 MHz reader alone: what it answers to framed bytes.
#include <gtest/gtest.h>

#include "card1356.h"

using reader_sim::Bytes;
using reader_sim::Card1356;
using reader_sim::Card1356Reader;

namespace {

// Line frame of a command (stuffed, summed).
Bytes frame(uint8_t code, const Bytes &params, int sum_delta = 0)
{
    // The length byte is the parameter count plus 3, which equals the bytes from itself through
    // the checksum. Code 0x46 with parameter 0x26 gives 00 00 04 46 26, checksum 0x70.
    Bytes content = {0x00, 0x00, static_cast<uint8_t>(params.size() + 3), code};
    content.insert(content.end(), params.begin(), params.end());
    // The sum wraps at 256 and is taken before stuffing. A nonzero sum_delta shifts it, which
    // makes a frame with a wrong checksum.
    uint8_t sum = static_cast<uint8_t>(sum_delta);
    for (uint8_t b : content)
        sum = static_cast<uint8_t>(sum + b);
    content.push_back(sum);
    Bytes out = {0x02};
    // Content bytes equal to the start, end or escape byte get 0x10 in front. A command without
    // parameters has length 3, so it goes out as 10 03; only the unescaped 0x03 added last ends
    // the frame.
    for (uint8_t b : content) {
        if (b == 0x02 || b == 0x03 || b == 0x10)
            out.push_back(0x10);
        out.push_back(b);
    }
    out.push_back(0x03);
    return out;
}

Bytes send(Card1356Reader &r, const Bytes &b)
{
    return r.feed(b.data(), b.size());
}

class Card1356SimTest : public ::testing::Test
{
protected:
    // Takes the card through request, anti-collision and select, in that order, so each test
    // starts with a selected card. Block 8 holds a value 15 below the largest signed 32-bit
    // number, for the overflow step.
    void SetUp() override
    {
        Card1356 c = Card1356::with_serial({0xDE, 0xAD, 0xBE, 0xEF});
        c.set_value(8, 0x7FFFFFF0);
        reader_.add_card(c);
        ASSERT_EQ(send(reader_, frame(0x46, {0x26})),
                  Card1356Reader::reply_frame(0x46, 0, {0x04, 0x00}));
        ASSERT_EQ(send(reader_, frame(0x47, {0x04})),
                  Card1356Reader::reply_frame(0x47, 0, {0xDE, 0xAD, 0xBE, 0xEF}));
        ASSERT_EQ(send(reader_, frame(0x48, {0xDE, 0xAD, 0xBE, 0xEF})),
                  Card1356Reader::reply_frame(0x48, 0, {0x08}));
    }
    Card1356Reader reader_;
};

// The steps share one reader and depend on their order: each authentication opens the sector that
// the steps after it use, and the value left by one step is the start of the next.
TEST_F(Card1356SimTest, AnswersAndRefusals)
{
    const Bytes key = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes auth0 = {0x60, 0x00};
    auth0.insert(auth0.end(), key.begin(), key.end());
    Bytes auth8 = {0x60, 0x08};
    auth8.insert(auth8.end(), key.begin(), key.end());
    // Amounts go low byte first. Adding 10 00 00 00 (16) to 0x7FFFFFF0 would pass 0x7FFFFFFF, so
    // it is refused and the value stays; taking away F0 FF FF 7F then leaves exactly 0. An empty
    // out means that no answer is expected.
    struct Step {
        const char *what;
        Bytes in;
        Bytes out;
    } steps[] = {
        {"read before authentication", frame(0x4B, {0x01}),
         Card1356Reader::reply_frame(0x4B, 3, {})},
        {"authenticate sector 0", frame(0x4A, auth0), Card1356Reader::reply_frame(0x4A, 0, {})},
        {"block 0 is read-only", frame(0x4C, Bytes(17, 0x00)),
         Card1356Reader::reply_frame(0x4C, 6, {})},
        {"not a value block", frame(0x4E, {0x01}), Card1356Reader::reply_frame(0x4E, 4, {})},
        {"unknown code: status 10, stuffed", frame(0x77, {}),
         Card1356Reader::reply_frame(0x77, 0x10, {})},
        {"wrong parameter count", frame(0x4B, {0x01, 0x02}),
         Card1356Reader::reply_frame(0x4B, 0x10, {})},
        {"bad checksum: no answer", frame(0x4B, {0x01}, 1), {}},
        {"authenticate sector 2", frame(0x4A, auth8), Card1356Reader::reply_frame(0x4A, 0, {})},
        {"increment past the top", frame(0x50, {0x08, 0x10, 0x00, 0x00, 0x00}),
         Card1356Reader::reply_frame(0x50, 5, {})},
        {"decrement", frame(0x4F, {0x08, 0xF0, 0xFF, 0xFF, 0x7F}),
         Card1356Reader::reply_frame(0x4F, 0, {})},
        {"value now 0", frame(0x4E, {0x08}), Card1356Reader::reply_frame(0x4E, 0, {0, 0, 0, 0})},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(send(reader_, s.in), s.out);
    }
    // Only the frame with the wrong checksum counts as bad; the unknown code and the wrong
    // parameter count arrive in sound frames and get a status.
    EXPECT_EQ(reader_.bad_frames(), 1u);
    EXPECT_EQ(Card1356Reader::reply_frame(0x77, 0x10, {})[5], 0x10) << "escape before the status";
}

TEST_F(Card1356SimTest, FaultsAndSplitInput)
{
    // A frame fed byte by byte is answered once, at its end byte.
    const Bytes halt = frame(0x29, {});
    Bytes answer;
    // All parts are joined, so an early or repeated answer would fail the comparison. The length
    // byte 3 is stuffed here, so the escape and the byte it protects arrive in separate calls.
    for (uint8_t b : halt) {
        const Bytes part = send(reader_, {b});
        answer.insert(answer.end(), part.begin(), part.end());
    }
    EXPECT_EQ(answer, Card1356Reader::reply_frame(0x29, 0, {}));

    // The corrupted reply keeps its length but differs in content.
    reader_.set_fault(Card1356Reader::Fault::corrupt, 1);
    const Bytes bad = send(reader_, frame(0x6A, {0x01}));
    EXPECT_EQ(bad.size(), Card1356Reader::reply_frame(0x6A, 0, {}).size());
    EXPECT_NE(bad, Card1356Reader::reply_frame(0x6A, 0, {}));
    reader_.set_fault(Card1356Reader::Fault::silent, 1);
    EXPECT_TRUE(send(reader_, frame(0x6A, {0x01})).empty());
    // The same command is answered normally again, which shows that a fault set with count 1 is
    // used up by one reply.
    EXPECT_EQ(send(reader_, frame(0x6A, {0x01})), Card1356Reader::reply_frame(0x6A, 0, {}));
}

TEST(Card1356SimSettings, CommandLineSettings)
{
    Card1356Reader r;
    std::string error;
    EXPECT_TRUE(r.apply_settings({"card 0a0b0c0d", "key 4:A0A1A2A3A4A5", "value 8:-5",
                                  "block 5:00112233445566778899AABBCCDDEEFF"},
                                 &error))
        << error;
    // Stops the test here if the card is missing, since the checks below index it.
    ASSERT_EQ(r.card_count(), 1u);
    EXPECT_EQ(r.card(0).keys[4][0], 0xA0);
    // -5 is 0xFFFFFFFB, stored low byte first, so the block begins with 0xFB.
    EXPECT_EQ(r.card(0).blocks[8][0], 0xFB);
    EXPECT_EQ(r.card(0).blocks[5][15], 0xFF);

    Card1356Reader defaults;
    // Without any settings the reader still gets a card with a default serial.
    EXPECT_TRUE(defaults.apply_settings({}, &error));
    EXPECT_EQ(defaults.card(0).serial[0], 0x12);

    // Each bad setting follows a valid card, so the refusal comes from the bad one: a serial or
    // key that is too short, a block number that is not accepted, an unknown word. A new reader
    // per case keeps them independent.
    for (const char *bad : {"card 0a0b", "key 4:A0", "value 99:1", "frob 1"}) {
        SCOPED_TRACE(bad);
        Card1356Reader x;
        EXPECT_FALSE(x.apply_settings({"card 01020304", bad}, &error));
    }
}

}  // namespace
