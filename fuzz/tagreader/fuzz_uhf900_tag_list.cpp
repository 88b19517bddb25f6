// SPDX-License-Identifier: MIT
// The contents of a 900 MHz answer after framing: arbitrary bytes are received as one answer
// frame into the tag list command's buffer, then its records are taken as EPCs.
#include "rfid_900M_decoder_p.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The command's buffer: head, ten records and the checksum, exactly (ASan sees overruns).
    constexpr int kCap = 6 + 10 * tagreader::kUhfRecordSize + 1;
    std::vector<unsigned char> answer(kCap, 0);
    tagreader::UhfAnswerReceiver rx(answer.data(), kCap);
    for (size_t i = 0; i < size && i < 2048; ++i)
        if (rx.feed(data[i]))
            break;
    std::vector<unsigned char> epcs(120, 0xAA);
    const int zeros = tagreader::uhf_take_tag_list(answer.data(), rx.filled(), epcs.data());
    if (zeros < 0 || zeros > 12)
        std::abort();
    // EPCs past the first all-zero one are left untouched.
    int k = 0;
    while (k < 10 &&
           std::memcmp(epcs.data() + 12 * k, std::vector<unsigned char>(12, 0).data(), 12) != 0)
        ++k;
    for (int j = k + 1; j < 10; ++j)
        for (int i = 0; i < 12; ++i)
            if (epcs[static_cast<size_t>(12 * j + i)] != 0xAA)
                std::abort();
    return 0;
}
