// SPDX-License-Identifier: MIT
// 900 MHz UHF tag commands: identify, read, write, lock, and the one-shot tag list.
#include "tagreader/rfid_900M.h"

#include "rfid_900M_exchange_p.h"

using namespace tagreader::uhf;

extern "C" {

// epc needs room for 12 bytes and is written only when the call returns 1.
int crfid_900M_epc_identify(unsigned char *epc)
{
    if (!epc)
        return 0;
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0x82);
    unsigned char ans[50];
    // Clearing the buffer before each attempt keeps bytes of a rejected answer out of the twelve
    // copied from indexes 5 to 16.
    return exchange(
        frame, len, ans, sizeof ans, true, [](const unsigned char *r) { return r[0] == 0xE0; },
        [&](const unsigned char *r) { std::memcpy(epc, r + 5, 12); });
}

int crfid_900M_reading_epc(void)
{
    return status_command(0xA8, 0xE0);
}
int rfid_900M_init_epc(void)
{
    return status_command(0x99, 0xE4);
}

// word receives two bytes, in the order they arrive, and stays untouched when the call returns 0.
int rfid_900M_read_epc_single_data(int a, int b, int c, int d, unsigned char *word)
{
    if (!word)
        return 0;
    const unsigned char p[4] = {lo(a), lo(b), lo(c), lo(d)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x80, p, 4);
    unsigned char ans[50];
    return exchange(
        frame, len, ans, sizeof ans, false, [](const unsigned char *r) { return r[0] == 0xE0; },
        [&](const unsigned char *r) {
            word[0] = r[7];
            word[1] = r[8];
        });
}

// Both arrays hold one byte per int: epc supplies 12 elements, of which only the low bytes are
// sent, and tid receives 8 elements from 0 to 255. The 13 parameter bytes make a frame of 17.
int crfid_900M_get_tid_data(int a, int *epc, int *tid)
{
    if (!epc || !tid)
        return 0;
    unsigned char p[13];
    p[0] = lo(a);
    for (int i = 0; i < 12; ++i)
        p[1 + i] = lo(epc[i]);
    unsigned char frame[20];
    const int len = build_frame(frame, 0xAA, p, 13);
    unsigned char ans[50];
    return exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE0 && r[4] == 0; },
        [&](const unsigned char *r) {
            for (int i = 0; i < 8; ++i)
                tid[i] = r[5 + i];
        });
}

// Appends n two-byte words to the head and sends them as one command. It does not check n itself:
// callers must keep nhead + 2n at 253 or less, or the length byte and both buffers overflow.
static int write_words(unsigned char code, const unsigned char *head, int nhead, int n,
                       const unsigned char *data, unsigned char result)
{
    unsigned char p[kMaxFrame];
    std::memcpy(p, head, static_cast<size_t>(nhead));
    if (n > 0)
        std::memcpy(p + nhead, data, static_cast<size_t>(2 * n));
    unsigned char frame[kMaxFrame];
    const int len = build_frame(frame, code, p, nhead + 2 * n);
    unsigned char ans[50];
    // In the zeroed buffer index 4 already passes, so the comparison with result is what detects
    // an answer; result must therefore not be 0.
    return exchange(
        frame, len, ans, sizeof ans, false,
        [&](const unsigned char *r) { return r[4] == 0 && r[5] == result; }, take_nothing);
}

// n counts words, so data holds 2n bytes. The limit n = 124 gives length byte 255; 125 would need
// 257.
int crfid_900M_write_epc_multi_word(int a, int b, int c, int d, int n, unsigned char *data)
{
    // length byte 2n + 7
    if (n < 0 || n > 124 || (n > 0 && !data))
        return 0;
    const unsigned char head[5] = {lo(a), lo(b), lo(c), lo(d), lo(n)};
    return write_words(0x81, head, 5, n, data, 0x9B);
}

// One word, with e sent before f: the length byte is 9 and the whole frame 11 bytes.
int crfid_900M_write_epc_single_word(int a, int b, int c, int d, int e, int f)
{
    unsigned char word[2] = {lo(e), lo(f)};
    return crfid_900M_write_epc_multi_word(a, b, c, d, 1, word);
}

// One head byte fewer than in crfid_900M_write_epc_multi_word() does not make room for another
// word: n = 124 gives length byte 254, while 125 would need 256.
int crfid_900M_write_epc_multi_word2(int a, int b, int c, int n, unsigned char *data)
{
    // length byte 2n + 6
    if (n < 0 || n > 124 || (n > 0 && !data))
        return 0;
    const unsigned char head[4] = {lo(a), lo(b), lo(c), lo(n)};
    return write_words(0xAB, head, 4, n, data, 0x71);
}

// Here n = 125 still fits, with length byte 254; 126 would need 256. Success is judged by header
// and status, not by a result byte as in write_words().
int crfid_900M_quick_write_epc(int a, int n, unsigned char *data)
{
    // length byte 2n + 4
    if (n < 0 || n > 125 || (n > 0 && !data))
        return 0;
    unsigned char p[kMaxFrame];
    p[0] = lo(a);
    p[1] = lo(n);
    if (n > 0)
        std::memcpy(p + 2, data, static_cast<size_t>(2 * n));
    unsigned char frame[kMaxFrame];
    const int len = build_frame(frame, 0x9C, p, 2 + 2 * n);
    unsigned char ans[50];
    return exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE0 && r[4] == 0; }, take_nothing);
}

// Six parameter bytes give length byte 8 and a frame of 10 bytes. Lock and unlock differ only in
// the code passed in.
static int lock_command(unsigned char code, int a, int b, int c, int d, int e, int f)
{
    const unsigned char p[6] = {lo(a), lo(b), lo(c), lo(d), lo(e), lo(f)};
    unsigned char frame[12];
    const int len = build_frame(frame, code, p, 6);
    unsigned char ans[50];
    return exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE4 && r[4] == 0; }, take_nothing);
}

int crfid_900M_lable_lock(int a, int b, int c, int d, int e, int f)
{
    return lock_command(0xA5, a, b, c, d, e, f);
}

int crfid_900M_lable_unlock(int a, int b, int c, int d, int e, int f)
{
    return lock_command(0xA6, a, b, c, d, e, f);
}

// Returns 1 or -1, not 1 or 0, and 1 means only that the whole frame was written. No answer is
// awaited. send_only() takes the command mutex, so the frame cannot land in the middle of another
// command's exchange.
int crfid_900M_get_rfid_data(void)
{
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0xA6);
    return send_only(frame, len) == len ? 1 : -1;
}

int crfid_900M_get_rfid_data_again(unsigned char *epcs)
{
    if (!epcs)
        return 0;
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0xFF);
    // Room for the six-byte head, ten records and the checksum.
    unsigned char ans[6 + 10 * tagreader::kUhfRecordSize + 1];
    std::memset(ans, 0, sizeof ans);
    int filled = 0;
    {
        // attempt() does not lock the command mutex itself, so it is taken here. exchange() is not
        // used because it discards the received count, which the list parser needs. There is a
        // single attempt, and its result is ignored: an incomplete answer is handed on with the
        // count that did arrive.
        std::lock_guard<std::mutex> cmd(command_mutex());
        attempt(frame, len, ans, sizeof ans, &filled);
    }
    return tagreader::uhf_take_tag_list(ans, filled, epcs);
}

}  // extern "C"
