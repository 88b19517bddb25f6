// SPDX-License-Identifier: MIT
// Framing of the 13.56 MHz reader link, apart from any I/O.
//
// A frame on the line is 0x02, the content, the sum of the content modulo 256,
// and 0x03; 0x10 escapes every 0x02, 0x03 or 0x10 of the content and checksum.
#pragma once

#include <cstddef>

namespace tagreader {

constexpr unsigned char k1356Start = 0x02;
constexpr unsigned char k1356End = 0x03;
constexpr unsigned char k1356Escape = 0x10;
// A reply stores at most this many bytes (its checksum included).
constexpr int k1356MaxStored = 23;
// Room a receive needs in the caller's buffer: one more byte is stored
// before an over-long frame is known to be over-long.
constexpr int k1356ReplyRoom = k1356MaxStored + 1;
// Largest line frame of a command buffer (count byte up to 255).
constexpr std::size_t k1356MaxLineFrame = 2 + 2 * 254;

// Writes the line frame of the command buffer cmd (cmd[0] = count N, content
// at cmd[1..N-2]) into out and returns its length. *checksum gets the sum.
std::size_t rfid1356_encode(const unsigned char *cmd, unsigned char *out, unsigned char *checksum);

// Byte-wise receive of one reply. Its fields mirror the link's exported receive
// state, so a frame cut short in one call continues in the next.
struct Rfid1356Receiver {
    enum Result {
        kMore,
        kFrame,
        kDropped
    };

    unsigned char started = 0;  // inside a frame
    unsigned char escaped = 0;  // the previous byte was an escape byte
    unsigned char counter = 0;  // bytes stored for the current frame
    unsigned char sum = 0;  // sum of the stored bytes but the last
    unsigned char last = 0;  // last stored byte (the checksum once the frame ends)

    // Feeds one byte; content goes to reply[counter] (reply holds k1356ReplyRoom
    // bytes). kFrame: a frame of 1 to 23 bytes whose last byte is the sum of the
    // others ended; the stored count is in `length`. kDropped: a frame ended
    // that fails those checks (or grew too long); the receive goes on.
    Result feed(unsigned char b, unsigned char *reply, int *length);
};

}  // namespace tagreader
