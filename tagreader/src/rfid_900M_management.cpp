// SPDX-License-Identifier: MIT
// 900 MHz UHF reader management: stop, reset, version, parameters, buzzer.
#include "tagreader/rfid_900M.h"

#include "rfid_900M_exchange_p.h"

using namespace tagreader::uhf;

namespace tagreader {
namespace uhf {

// Serves the commands whose only parameter is a zero byte: code 0x50 goes out as A0 03 50 00 and
// the checksum. Returns 1 at the first answer that passes the test, 0 after ten attempts without
// one.
int status_command(unsigned char code, unsigned char header)
{
    unsigned char frame[8];
    const int len = fixed_frame(frame, code);
    unsigned char ans[50];
    // The buffer starts zeroed, so index 4 already reads as status 0 when nothing arrives; the
    // header comparison is what rejects silence. On an open but silent line each attempt gives up
    // after 1.001 s, so a failure takes about ten seconds with the command mutex held.
    return exchange(
        frame, len, ans, sizeof ans, false,
        [&](const unsigned char *a) {
            // The code too: a late answer to another command is no acknowledgement.
            return a[0] == header && a[2] == code && a[4] == 0;
        },
        take_nothing);
}

}  // namespace uhf
}  // namespace tagreader

extern "C" {

int crfid_900M_stop_reader(void)
{
    return status_command(0x50, 0xE4);
}
int crfid_900M_reset_reader(void)
{
    return status_command(0x65, 0xE4);
}

// version needs room for two bytes, written only when the call returns 1. The tested length 5 puts
// the end of the frame at index 6, so indexes 4 and 5 lie inside it.
int crfid_900M_read_reader_version(int unused, unsigned char *version)
{
    (void)unused;
    if (!version)
        return 0;
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0x6A);
    unsigned char ans[50];
    return exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *a) { return a[0] == 0xE0 && a[1] == 5 && a[2] == 0x6A; },
        [&](const unsigned char *a) {
            version[0] = a[4];
            version[1] = a[5];
        });
}

int crfid_900M_set_single_para(int a, int b, int c, int value)
{
    const unsigned char p[4] = {lo(a), lo(b), lo(c), lo(value)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x60, p, 4);
    unsigned char ans[1000];
    const int ok = exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE4 && r[2] == 0x60 && r[4] == 0; },
        take_nothing);
    if (!ok)
        return 0;
    // The reset must wait until exchange() has returned: that call holds the non-recursive command
    // mutex, so a reset from its take callback would deadlock. A 0 from here means the parameter
    // was acknowledged but the reset was not.
    return crfid_900M_reset_reader() ? 1 : 0;
}

int crfid_900M_inquire_single_para(int a, int b, int c, unsigned char *value)
{
    if (!value)
        return 0;
    const unsigned char p[3] = {lo(a), lo(b), lo(c)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x61, p, 3);
    unsigned char ans[50];
    return exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE0 && r[2] == 0x61; },
        [&](const unsigned char *r) { *value = r[6]; });
}

int crfid_900M_set_multi_para(int a, int n, int c, int d, unsigned char *values)
{
    // The length byte n + 6 must fit in one byte.
    if (n < 0 || n > 249 || (n > 0 && !values))
        return 0;
    unsigned char p[4 + 249];
    p[0] = lo(a);
    p[1] = lo(n);
    p[2] = lo(c);
    p[3] = lo(d);
    if (n > 0)
        std::memcpy(p + 4, values, static_cast<size_t>(n));
    // At the limit n = 249 there are 253 parameter bytes, the length byte is 255 and the frame
    // fills all 257 bytes.
    unsigned char frame[kMaxFrame];
    const int len = build_frame(frame, 0x62, p, 4 + n);
    unsigned char ans[50];
    const int ok = exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE4 && r[2] == 0x62 && r[4] == 0; },
        take_nothing);
    if (!ok)
        return 0;
    return crfid_900M_reset_reader() ? 1 : 0;
}

// values needs room for n bytes. With n = 0 it may be null: the command still goes out and only
// the header and code of the answer decide the result.
int crfid_900M_inquire_multi_para(int a, int n, int c, int d, unsigned char *values)
{
    // n goes out as one byte; the answer buffer holds a whole frame of any length plus n bytes
    // from offset 7.
    if (n < 0 || n > 255 || (n > 0 && !values))
        return 0;
    const unsigned char p[4] = {lo(a), lo(n), lo(c), lo(d)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x63, p, 4);
    unsigned char ans[7 + 255];
    return exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE0 && r[2] == 0x63; },
        [&](const unsigned char *r) {
            if (n > 0)
                std::memcpy(values, r + 7, static_cast<size_t>(n));
        });
}

// Goes out as A0 04 B0 a b and the checksum; lo() keeps the low byte of each argument, so 256 is
// sent as 0.
int crfid_900M_buzzer_ctrl(int a, int b)
{
    const unsigned char p[2] = {lo(a), lo(b)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0xB0, p, 2);
    unsigned char ans[50];
    return exchange(
        frame, len, ans, sizeof ans, false,
        [](const unsigned char *r) { return r[0] == 0xE0 && r[4] == 0; }, take_nothing);
}

}  // extern "C"
