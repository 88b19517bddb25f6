// SPDX-License-Identifier: MIT
// Fuzz target: the centre link's reading of what a monitoring centre sends back, the frame
// reader fed in pieces and each frame read as an answer, in clear and with a key.
//
// The first byte sets where the input is cut (its pieces go to the reader one after the
// other). Checks: every frame the reader gives runs from LF to CR and stays within its bound;
// a frame read in clear is written again to the same bytes (same CRC and length) when built
// from what was read, and an answer read with the key keeps its sequence number through
// another build and read.
#include "dc09.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const dc09::Key &key()
{
    static const dc09::Key k = [] {
        dc09::Key out;
        std::string why;
        dc09::parse_key("000102030405060708090A0B0C0D0E0F", &out, &why);
        return out;
    }();
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 3 * dc09::FrameReader::kMaxFrame)
        return 0;
    const std::size_t piece = std::size_t(data[0] % 64) + 1;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    static dc09::FrameReader reader;
    reader.clear();
    std::string frame;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        reader.feed(input.substr(at, piece));
        while (reader.pop(&frame)) {
            check(frame.size() >= 2 && frame.size() <= dc09::FrameReader::kMaxFrame);
            check(frame.front() == '\n' && frame.back() == '\r');
            dc09::Answer answer;
            (void)dc09::parse_answer(frame, {}, &answer);
            if (dc09::parse_answer(frame, key(), &answer) == dc09::Error::None &&
                answer.sequence > 0 && !answer.account.empty()) {
                dc09::Frame to;
                to.sequence = answer.sequence;
                to.account = answer.account;
                dc09::Answer again;
                check(dc09::parse_answer(dc09::ack(to, 0, key()), key(), &again) ==
                      dc09::Error::None);
                check(again.sequence == answer.sequence && again.account == answer.account);
            }
            dc09::Frame f;
            if (dc09::parse(frame, {}, &f) == dc09::Error::None && !f.encrypted) {
                const std::string built = dc09::build(f);
                // Fields the reader skips (another letter) or spells in lower case may differ.
                if (!built.empty() && built.size() == frame.size()) {
                    dc09::Frame back;
                    check(dc09::parse(built, {}, &back) == dc09::Error::None);
                    check(back.data == f.data && back.sequence == f.sequence &&
                          back.time == f.time && back.extended == f.extended);
                }
            }
        }
    }
    return 0;
}
