// SPDX-License-Identifier: MIT
// The contents of 13.56 MHz replies after framing: the data's bytes, cut into reply contents of
// 1 to 22 bytes (the first byte of each piece gives its length), are framed as the reader does
// (0x02, escaped content and sum, 0x03) one after another, and received: every
// reply must come back exactly, for the card operations take status and data at fixed offsets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rfid_13_56M_frame_p.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tagreader::Rfid1356Receiver rx;
    size_t pos = 0;
    while (pos < size) {
        const size_t want = 1 + data[pos] % 22;
        const size_t n = size - pos - 1 < want ? size - pos - 1 : want;
        ++pos;
        if (n == 0)
            break;
        unsigned char cmd[32] = {};
        cmd[0] = static_cast<unsigned char>(n + 2);
        std::memcpy(cmd + 1, data + pos, n);
        pos += n;
        unsigned char line[2 + 2 * 32];
        unsigned char sum = 0;
        const size_t len = tagreader::rfid1356_encode(cmd, line, &sum);
        unsigned char reply[tagreader::k1356ReplyRoom];
        std::memset(reply, 0, sizeof reply);
        int length = 0;
        tagreader::Rfid1356Receiver::Result r = tagreader::Rfid1356Receiver::kMore;
        for (size_t i = 0; i < len; ++i) {
            r = rx.feed(line[i], reply, &length);
            if (i + 1 < len && r != tagreader::Rfid1356Receiver::kMore)
                std::abort();
        }
        if (r != tagreader::Rfid1356Receiver::kFrame)
            std::abort();
        if (length != static_cast<int>(n) + 1 || std::memcmp(reply, cmd + 1, n) != 0 ||
            reply[n] != sum)
            std::abort();
    }
    return 0;
}
