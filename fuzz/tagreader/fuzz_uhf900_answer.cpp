// SPDX-License-Identifier: MIT
// The 900 MHz answer receive fed from a byte buffer: the first byte picks the capacity.
#include "rfid_900M_decoder_p.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int cap = data[0] % 64;
    std::vector<unsigned char> buf(static_cast<size_t>(cap));  // exact size: ASan sees overruns
    tagreader::UhfAnswerReceiver rx(buf.data(), cap);
    for (size_t i = 1; i < size; ++i) {
        const bool done = rx.feed(data[i]);
        if (rx.filled() > cap)
            std::abort();
        if (done) {
            if (!rx.complete() || !rx.feed(0xE4))
                std::abort();  // a complete frame stays so
            rx.reset(buf.data(), cap);
        }
    }
    return 0;
}
