// SPDX-License-Identifier: MIT
// The reader simulator's frame handling fed from a byte buffer, in memory: the first byte picks
// the device (900 MHz reader or 13.56 MHz card reader) and how the host's bytes are cut into
// writes; the rest is what the host writes. Every reply the simulator sends must be a frame the
// library takes: a whole 900 MHz answer frame with a valid checksum, or a 13.56 MHz frame that
// the library's receive accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "card1356.h"
#include "rfid_13_56M_frame_p.h"
#include "rfid_900M_decoder_p.h"
#include "uhf900.h"

namespace {

void check_uhf_answers(const reader_sim::Bytes &out)
{
    size_t pos = 0;
    while (pos < out.size()) {
        if (out.size() - pos < 2)
            std::abort();
        const size_t len = static_cast<size_t>(out[pos + 1]) + 2;
        if (out.size() - pos < len || !tagreader::uhf_whole_answer(out.data() + pos, len))
            std::abort();
        pos += len;
    }
}

void check_card_replies(const reader_sim::Bytes &out)
{
    tagreader::Rfid1356Receiver rx;
    unsigned char reply[tagreader::k1356ReplyRoom];
    bool open = false;
    for (const uint8_t b : out) {
        int length = 0;
        const auto r = rx.feed(b, reply, &length);
        if (r == tagreader::Rfid1356Receiver::kDropped)
            std::abort();
        open = r != tagreader::Rfid1356Receiver::kFrame;
    }
    if (open && !out.empty())
        std::abort();  // a reply cut short
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool uhf = (data[0] & 1) != 0;
    const size_t piece = 1 + (data[0] >> 1) % 32;
    ++data;
    --size;
    if (uhf) {
        reader_sim::Uhf900 reader;
        reader_sim::UhfTag tag;
        tag.epc[0] = 0xE2;
        reader.set_tags({tag});
        for (size_t pos = 0; pos < size; pos += piece) {
            reader_sim::Bytes out;
            reader.on_input(data + pos, size - pos < piece ? size - pos : piece, out);
            check_uhf_answers(out);
        }
    } else {
        reader_sim::Card1356Reader reader;
        for (size_t pos = 0; pos < size; pos += piece) {
            reader_sim::Bytes out;
            reader.on_input(data + pos, size - pos < piece ? size - pos : piece, out);
            check_card_replies(out);
        }
    }
    return 0;
}
