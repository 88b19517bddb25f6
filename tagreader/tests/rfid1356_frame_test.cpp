// SPDX-License-Identifier: MIT
// Framing of the 13.56 MHz link without I/O: command frames byte-exact, and the
// byte-wise receive fed every split of tables of reply bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rfid_13_56M_frame_p.h"
#include "test_bytes.h"

using tagreader::Rfid1356Receiver;

namespace {

// The encoder gets no size with the command pointer, so it has to take the length from the count
// in cmd[0]; a vector shorter than that count claims would be read past its end. The checksum
// handed back through sum is dropped here because the line bytes already carry it.
Bytes encode(const Bytes &cmd)
{
    unsigned char out[tagreader::k1356MaxLineFrame];
    unsigned char sum = 0;
    const std::size_t n = tagreader::rfid1356_encode(cmd.data(), out, &sum);
    return Bytes(out, out + n);
}

// Command buffer: count, 0, 0, length, code, parameters.
Bytes command(unsigned char code, const Bytes &params)
{
    // The count covers itself, the two zeros, the length, the code, the parameters and one place
    // for the checksum; the length byte is always three less. One parameter 01 with code 6A gives
    // 07 00 00 04 6A 01. Both are single bytes, so more than 249 parameters would wrap the count.
    Bytes cmd = {static_cast<unsigned char>(params.size() + 6), 0, 0,
                 static_cast<unsigned char>(params.size() + 3), code};
    cmd.insert(cmd.end(), params.begin(), params.end());
    return cmd;
}

TEST(Rfid1356Frame, CommandFramesAreStuffedAndSummed)
{
    // The checksum is the low byte of the sum over the unstuffed content, and is then stuffed like
    // any other byte. For A2: 04 + 6A + A2 = 110, which leaves 10 and goes out as 10 10. The count
    // itself is never sent.
    struct Case {
        const char *what;
        Bytes cmd;
        Bytes line;
    } cases[] = {
        {"halt: length byte 03 stuffed",
         {0x06, 0x00, 0x00, 0x03, 0x29},
         {0x02, 0x00, 0x00, 0x10, 0x03, 0x29, 0x2C, 0x03}},
        {"LEDs 01", command(0x6A, {0x01}), {0x02, 0x00, 0x00, 0x04, 0x6A, 0x01, 0x6F, 0x03}},
        {"LEDs A2: checksum 10 stuffed",
         command(0x6A, {0xA2}),
         {0x02, 0x00, 0x00, 0x04, 0x6A, 0xA2, 0x10, 0x10, 0x03}},
        {"search idle", command(0x46, {0x26}), {0x02, 0x00, 0x00, 0x04, 0x46, 0x26, 0x70, 0x03}},
        {"search wake-up", command(0x46, {0x52}), {0x02, 0x00, 0x00, 0x04, 0x46, 0x52, 0x9C, 0x03}},
        {"anti-collision", command(0x47, {0x04}), {0x02, 0x00, 0x00, 0x04, 0x47, 0x04, 0x4F, 0x03}},
        {"parameters 02 03 10 stuffed",
         command(0x4B, {0x02}),
         {0x02, 0x00, 0x00, 0x04, 0x4B, 0x10, 0x02, 0x51, 0x03}},
        {"count below 3: bare checksum", {0x02, 0xAA}, {0x02, 0x00, 0x03}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(encode(c.cmd)), hex(c.line));
    }
}

// Without a complete frame, length stays 0 and stored stays empty, which is what the table rows
// for dropped frames compare against.
struct Outcome {
    int frames = 0;
    int dropped = 0;
    int length = 0;
    Bytes stored;
};

// Feeds bytes one by one into a receiver; stops at the first frame.
Outcome receive(Rfid1356Receiver &rx, const Bytes &bytes, unsigned char *reply)
{
    Outcome o;
    // A drop does not end the loop, so a good frame behind a bad one is still found. Bytes after
    // the first good frame are never fed.
    for (unsigned char b : bytes) {
        int length = 0;
        const auto r = rx.feed(b, reply, &length);
        if (r == Rfid1356Receiver::kDropped)
            ++o.dropped;
        if (r == Rfid1356Receiver::kFrame) {
            ++o.frames;
            o.length = length;
            o.stored.assign(reply, reply + length);
            break;
        }
    }
    return o;
}

// Expects the checksum to be in the content already, so that it is escaped too when it happens to
// be 02, 03 or 10. Only the outer start and end bytes go out bare.
Bytes frame_of(const Bytes &content_with_sum)
{
    Bytes out = {0x02};
    for (unsigned char b : content_with_sum) {
        if (b == 0x02 || b == 0x03 || b == 0x10)
            out.push_back(0x10);
        out.push_back(b);
    }
    out.push_back(0x03);
    return out;
}

// Adds modulo 256, matching the one-byte checksum on the line.
Bytes with_sum(Bytes content)
{
    unsigned char s = 0;
    for (unsigned char b : content)
        s = static_cast<unsigned char>(s + b);
    content.push_back(s);
    return content;
}

TEST(Rfid1356Frame, ReceiveTable)
{
    // Five header bytes, 17 data bytes and the checksum make 23. The longer variants keep a valid
    // checksum, so that only their size can be the reason for a drop.
    Bytes bytes23 = {0x00, 0x00, 0x17, 0x4B, 0x00};
    for (unsigned char i = 0; i < 17; ++i)
        bytes23.push_back(static_cast<unsigned char>(0x20 + i));
    bytes23 = with_sum(bytes23);  // 23 bytes
    Bytes bytes24 = bytes23;
    bytes24.insert(bytes24.begin() + 5, 0x55);
    bytes24.back() = static_cast<unsigned char>(bytes24.back() + 0x55);  // still summed: 24 bytes
    Bytes bytes25 = bytes24;
    // A zero byte leaves the sum unchanged, so the checksum needs no correction here.
    bytes25.insert(bytes25.begin() + 5, 0x00);
    const Bytes good = {0x02, 0x00, 0x00, 0x04, 0x46, 0x00, 0x4A, 0x03};

    // A frame abandoned by a new start byte counts as neither frame nor drop. In the 25-byte row
    // the end byte arrives after the drop and must not be counted as a second one.
    struct Case {
        const char *what;
        Bytes line;
        int frames;
        int dropped;
        Bytes stored;
    } cases[] = {
        {"plain reply", good, 1, 0, {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"stuffed status 10 stored once",
         frame_of(with_sum({0x00, 0x00, 0x04, 0x4B, 0x10})),
         1,
         0,
         {0x00, 0x00, 0x04, 0x4B, 0x10, 0x5F}},
        {"noise and stray end bytes before the start",
         {0x55, 0x03, 0x10, 0x99, 0x41, 0x02, 0x00, 0x00, 0x04, 0x46, 0x00, 0x4A, 0x03},
         1,
         0,
         {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"start byte inside a frame restarts it",
         {0x02, 0x00, 0x77, 0x02, 0x00, 0x00, 0x04, 0x46, 0x00, 0x4A, 0x03},
         1,
         0,
         {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"empty frame carries no checksum: dropped", {0x02, 0x03}, 0, 1, {}},
        {"wrong checksum dropped, next frame taken",
         {0x02, 0x00, 0x00, 0x04, 0x46, 0x01, 0x4A, 0x03, 0x02, 0x00, 0x00, 0x04, 0x46, 0x00, 0x4A,
          0x03},
         1,
         1,
         {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"23 stored bytes accepted", frame_of(bytes23), 1, 0, bytes23},
        {"24 stored bytes dropped at the end byte", frame_of(bytes24), 0, 1, {}},
        {"25 bytes dropped at the 25th", frame_of(bytes25), 0, 1, {}},
        {"24 dropped, then a good frame",
         [&] {
             Bytes b = frame_of(bytes24);
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         1,
         1,
         {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"escaped start and end are content",
         frame_of(with_sum({0x00, 0x00, 0x06, 0x4E, 0x00, 0x02, 0x03})), 1, 0,
         with_sum({0x00, 0x00, 0x06, 0x4E, 0x00, 0x02, 0x03})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh receiver and buffer, so a half-read frame or an old checksum
        // cannot leak into the next row.
        Rfid1356Receiver rx;
        unsigned char reply[50] = {};
        const Outcome o = receive(rx, c.line, reply);
        EXPECT_EQ(o.frames, c.frames);
        EXPECT_EQ(o.dropped, c.dropped);
        EXPECT_EQ(hex(o.stored), hex(c.stored));
        if (c.frames == 0) {
            EXPECT_EQ(rx.started, 0);  // every dropped frame ends the frame
        }
    }
}

TEST(Rfid1356Frame, ChecksumStateFollowsStoredBytes)
{
    Rfid1356Receiver rx;
    unsigned char reply[50] = {};
    const Outcome o = receive(rx, {0x02, 0x00, 0x00, 0x04, 0x46, 0x00, 0x4A, 0x03}, reply);
    ASSERT_EQ(o.frames, 1);
    EXPECT_EQ(rx.sum, 0x4A);  // sum of all stored bytes but the last
    // Index and start flag are back at zero after a good frame, so the next one is stored from the
    // beginning of the buffer. The length is only available from the feed call that completed the
    // frame.
    EXPECT_EQ(rx.counter, 0);
    EXPECT_EQ(rx.started, 0);
}

// A frame cut short continues with the next bytes into whatever buffer they
// are given, at the index it had reached; the checksum spans both parts.
TEST(Rfid1356Frame, FrameContinuesAcrossCallsAndBuffers)
{
    Rfid1356Receiver rx;
    unsigned char first[50] = {};
    EXPECT_EQ(receive(rx, {0x02, 0x00, 0x00, 0x04}, first).frames, 0);
    EXPECT_EQ(rx.started, 1);
    EXPECT_EQ(rx.counter, 3);
    unsigned char second[50] = {};
    // The checksum matches only because the 04 from the first part is still in the sum: 04 + 46 +
    // 00 = 4A. The length of 6 counts the three bytes left in the first buffer, so a caller that
    // wants the whole reply must pass the same buffer throughout.
    const Outcome o = receive(rx, {0x46, 0x00, 0x4A, 0x03}, second);
    ASSERT_EQ(o.frames, 1);
    EXPECT_EQ(o.length, 6);
    EXPECT_EQ(second[3], 0x46);
    EXPECT_EQ(second[4], 0x00);
    EXPECT_EQ(second[5], 0x4A);
}

// Every split of a stuffed reply, fed through a state copied between parts as
// the driver does between calls, gives the same frame.
TEST(Rfid1356Frame, AnySplitGivesTheSameFrame)
{
    // The content sums to 173, so its checksum is 73. Four of its ten bytes need an escape, which
    // with start and end gives 16 line bytes and 17 cuts, including an empty first or last part.
    const Bytes content = with_sum({0x00, 0x00, 0x08, 0x47, 0x10, 0x02, 0x03, 0x10, 0xFF});
    const Bytes line = frame_of(content);
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
        SCOPED_TRACE(cut);
        Rfid1356Receiver rx;
        unsigned char reply[50] = {};
        Outcome a = receive(rx, Bytes(line.begin(), line.begin() + static_cast<long>(cut)), reply);
        // The copy must carry a pending escape as well: a cut at 6 falls between the two bytes of
        // the first 10 10 pair. Without it the second 10 would be taken as a new escape.
        Rfid1356Receiver resumed = rx;
        Outcome b =
            receive(resumed, Bytes(line.begin() + static_cast<long>(cut), line.end()), reply);
        // Only the last cut completes the frame in the first part; for the others it must come
        // from the second, and never from both.
        EXPECT_EQ(a.frames + b.frames, 1);
        EXPECT_EQ(hex(Bytes(reply, reply + content.size())), hex(content));
    }
}

}  // namespace
