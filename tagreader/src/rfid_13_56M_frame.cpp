// SPDX-License-Identifier: MIT
#include "rfid_13_56M_frame_p.h"

namespace tagreader {

namespace {

bool is_special(unsigned char b)
{
    return b == k1356Start || b == k1356End || b == k1356Escape;
}

}  // namespace

// With cmd = 07 00 00 04 46 52 the content is cmd[1..5], the sum is 0x9C, and the line carries 02
// 00 00 04 46 52 9C 03. A count below 3 skips the loop and gives 02 00 03.
std::size_t rfid1356_encode(const unsigned char *cmd, unsigned char *out, unsigned char *checksum)
{
    std::size_t n = 0;
    unsigned char sum = 0;
    out[n++] = k1356Start;
    const int count = cmd[0];
    for (int i = 1; i <= count - 2; ++i) {
        const unsigned char b = cmd[i];
        if (is_special(b))
            out[n++] = k1356Escape;
        out[n++] = b;
        // Escapes stay out of the sum, as feed also sums the bytes with escapes removed.
        sum = static_cast<unsigned char>(sum + b);
    }
    if (is_special(sum))
        out[n++] = k1356Escape;
    out[n++] = sum;
    out[n++] = k1356End;
    *checksum = sum;
    return n;
}

Rfid1356Receiver::Result Rfid1356Receiver::feed(unsigned char b, unsigned char *reply, int *length)
{
    // An escaped byte skips these tests, so 0x10 0x03 stores 0x03 instead of ending the frame.
    if (!escaped) {
        if (b == k1356Start) {
            started = 1;
            counter = 0;
            sum = 0;
            return kMore;
        }
        if (b == k1356End) {
            if (!started)
                return kMore;
            started = 0;
            if (counter > k1356MaxStored)
                return kDropped;
            // The last stored byte is the reader's checksum over the others; a
            // frame with nothing stored carries none.
            const int stored = counter;
            counter = 0;
            if (stored == 0 || sum != last)
                return kDropped;
            *length = stored;
            return kFrame;
        }
        if (b == k1356Escape) {
            escaped = 1;
            return kMore;
        }
    }
    escaped = 0;
    if (!started)
        return kMore;
    // The 24th byte still goes to reply[23]; one more drops the frame before it can write past
    // k1356ReplyRoom.
    if (counter > k1356MaxStored) {
        started = 0;
        counter = 0;
        return kDropped;
    }
    // Adding each byte one step late keeps the checksum out of the sum: 01 05 06 ends with sum 6
    // and last 6.
    if (counter > 0)
        sum = static_cast<unsigned char>(sum + last);
    last = b;
    reply[counter++] = b;
    return kMore;
}

}  // namespace tagreader
