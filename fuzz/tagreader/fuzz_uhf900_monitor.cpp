// SPDX-License-Identifier: MIT
// The 900 MHz monitor's cutting of the line fed from a byte buffer, in memory: the tag stream
// alone (byte by byte and in pieces, which must agree), then the line cutter with a command
// that waits for its answer from a point the data picks. Each record is formatted as the
// callback's text.
#include "rfid_900M_decoder_p.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reused between inputs: no allocation per input once grown.
std::vector<unsigned char> g_want, g_out, g_cut;

void check_text(const unsigned char *record)
{
    char text[25];
    const int n = tagreader::uhf_format_epc(record, text, sizeof text);
    if (n < 12 || n > 24 || std::strlen(text) != static_cast<size_t>(n))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t kRec = tagreader::kUhfRecordSize;
    // A start answer (it fits a record's room), the longest answer frame the cutter holds
    // (2 + 255 bytes) and two records after it show every state of the cutters. Longer inputs
    // only repeat them, and a held frame that turns out not to be an answer is cut again, so
    // their cost grows faster than their length.
    constexpr size_t kLongest = kRec + (2 + 255) + 2 * kRec;
    size = std::min<size_t>(size, kLongest);
    g_want.clear();
    tagreader::UhfTagStream stream;
    for (size_t i = 0; i < size; ++i)
        if (stream.feed(data[i]))
            g_want.insert(g_want.end(), stream.record(), stream.record() + kRec);
    const size_t records = g_want.size() / kRec;
    if (records > 0 && records * kRec + 6 > size)
        std::abort();
    for (size_t off = 0; off < g_want.size(); off += kRec)
        check_text(g_want.data() + off);

    // The same bytes in pieces (sizes taken from the data) give the same records.
    tagreader::UhfTagStream bulk;
    g_out.clear();
    size_t pos = 0, got = 0;
    while (pos < size) {
        const size_t piece = std::min<size_t>(size - pos, 1 + data[pos] % 40);
        got += bulk.feed(data + pos, piece, g_out);
        pos += piece;
    }
    if (got != records || g_out != g_want)
        std::abort();

    // The line cutter: a command arms at a point the first byte picks. Its answer, when it
    // gets one, is a whole answer frame; every byte goes to exactly one of answer and stream.
    if (size == 0)
        return 0;
    const size_t arm_at = data[0] % (size + 1);
    tagreader::UhfLineCutter cutter;
    unsigned char answer[50];
    g_cut.clear();
    cutter.feed(data, arm_at, g_cut);
    cutter.arm(answer, sizeof answer);
    for (pos = arm_at; pos < size;) {
        const size_t piece = std::min<size_t>(size - pos, 1 + data[pos] % 23);
        cutter.feed(data + pos, piece, g_cut);
        pos += piece;
    }
    if (g_cut.size() % kRec != 0 || g_cut.size() > size)
        std::abort();
    for (size_t off = 0; off < g_cut.size(); off += kRec)
        check_text(g_cut.data() + off);
    if (cutter.answered()) {
        const int n = cutter.answer_filled();
        if (n < 5 || n > static_cast<int>(sizeof answer))
            std::abort();
        if ((answer[0] != 0xE4 && answer[0] != 0xE0) || (answer[2] == 0xFC && answer[0] == 0xE0))
            std::abort();
        if (answer[1] + 2 <= n &&
            !tagreader::uhf_whole_answer(answer, static_cast<size_t>(answer[1]) + 2))
            std::abort();
    } else if (!cutter.holding() && g_cut != g_want && arm_at == size) {
        // Never armed before the end: the cutter is the plain stream but for answer frames
        // between records, which it drops; where the plain stream has no record that begins
        // like an answer, the two agree.
        bool header_record = false;
        for (size_t off = 0; off < g_want.size(); off += kRec)
            header_record = header_record || g_want[off] == 0xE4 || g_want[off] == 0xE0;
        if (!header_record)
            std::abort();
    }
    return 0;
}
