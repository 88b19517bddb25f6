// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the 13.56 MHz reply receive, as the reader line
// would, carrying the state between parts as successive receives do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rfid_13_56M_frame_p.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tagreader::Rfid1356Receiver rx;
    unsigned char reply[tagreader::k1356ReplyRoom];
    std::memset(reply, 0, sizeof reply);
    for (size_t i = 0; i < size; ++i) {
        int length = 0;
        const auto r = rx.feed(data[i], reply, &length);
        if (rx.counter > tagreader::k1356ReplyRoom)
            std::abort();
        if (r == tagreader::Rfid1356Receiver::kFrame) {
            if (length < 1 || length > tagreader::k1356MaxStored)
                std::abort();
            // An accepted frame's last byte is the sum of the others.
            unsigned char sum = 0;
            for (int k = 0; k + 1 < length; ++k)
                sum = static_cast<unsigned char>(sum + reply[k]);
            if (sum != reply[length - 1] || rx.started != 0)
                std::abort();
            std::memset(reply, 0, sizeof reply);  // the next receive gets a fresh buffer
        }
    }
    return 0;
}
