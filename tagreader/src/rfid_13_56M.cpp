// SPDX-License-Identifier: MIT
// 13.56 MHz card reader/writer: command link and card operations.
#include "tagreader/rfid_13_56M.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device_path_p.h"
#include "rfid_13_56M_frame_p.h"

using tagreader::Rfid1356Receiver;

unsigned char g_cPackageStarted = 0;
unsigned char g_b0x10Received = 0;
unsigned char g_cReceiveCounter = 0;
unsigned char g_cCheckSum = 0;
unsigned char g_cCheckSum0 = 0;
unsigned char g_bReceiveOK = 0;

namespace {

const char kSettings[] = "19200, 8, 1, n";
tagreader::DevicePath g_device;
int serial_13_56M_fd = -1;
unsigned char g_lastStored = 0;  // completes the exported receive state

// Bytes read from the line but not yet taken by a receive. Reading what has
// arrived in one call, instead of one call per byte, keeps a reply's cost near
// that of the bare line; the bytes are taken in the same order either way.
unsigned char g_pending[64];
int g_pendingLen = 0;
int g_pendingPos = 0;

// Noise that never completes a frame ends the receive after this long.
constexpr int64_t kReceiveDeadlineNs = int64_t{3} * 1000 * 1000 * 1000;
constexpr int kReplySize = 50;
constexpr int kSearchUsec = 1000;
constexpr int kCommandUsec = 500;

int64_t elapsed_ns(const timespec &from)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec - from.tv_sec) * 1000000000 +
           (now.tv_nsec - from.tv_nsec);
}

void drop_pending()
{
    g_pendingLen = g_pendingPos = 0;
}

// Takes the next byte of the line, waiting at most wait_ns for it.
// 0 with *b set, -2 when nothing came in time, -1 when the wait or read failed.
int next_byte(int fd, int64_t wait_ns, unsigned char *b)
{
    if (g_pendingPos < g_pendingLen) {
        *b = g_pending[g_pendingPos++];
        return 0;
    }
    if (fd < 0)
        return -1;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // What is left of the wait: a signal must neither end it early nor start it again.
        const int64_t left = wait_ns - elapsed_ns(start);
        if (left <= 0)
            return -2;
        pollfd p{fd, POLLIN, 0};
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(left / 1000000000);
        limit.tv_nsec = static_cast<long>(left % 1000000000);
        const int n = ppoll(&p, 1, &limit, nullptr);
        if (n == 0)
            return -2;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (p.revents & POLLNVAL)
            return -1;
        const ssize_t got = read(fd, g_pending, sizeof g_pending);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return -1;  // hung up
        g_pendingLen = static_cast<int>(got);
        g_pendingPos = 1;
        *b = g_pending[0];
        return 0;
    }
}

// The command codes this driver sends. The reader echoes the code before the
// status (reply index 3).
constexpr unsigned char kCommandCodes[] = {0x05, 0x29, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4C,
                                           0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x6A};
// Replies of earlier commands a receive skips at most before it gives up.
constexpr int kMaxStaleReplies = 4;

// True for the reply of another of our commands: one that came after its own
// command had stopped waiting. A reply that echoes no command code of ours is
// taken as it is.
bool reply_of_another_command(const unsigned char (&reply)[kReplySize], unsigned char code)
{
    if (reply[3] == code)
        return false;
    for (unsigned char c : kCommandCodes)
        if (reply[3] == c)
            return true;
    return false;
}

// One command exchange: builds the command buffer (count, 0, 0, length, code,
// parameters), sends it and receives the reply. 0, 1 (no reply) or 2 (status).
// A late reply to an earlier command is dropped, so it is never taken as the
// answer to this one.
int exchange(unsigned char code, const unsigned char *params, int nparams, int usec,
             unsigned char (&reply)[kReplySize])
{
    unsigned char cmd[32] = {};
    cmd[0] = static_cast<unsigned char>(nparams + 6);
    cmd[3] = static_cast<unsigned char>(nparams + 3);
    cmd[4] = code;
    if (nparams > 0)
        std::memcpy(cmd + 5, params, static_cast<std::size_t>(nparams));
    crfid_13_56M_send_cmd(cmd);
    for (int stale = 0;; ++stale) {
        std::memset(reply, 0, sizeof reply);
        if (crfid_13_56M_from_serial_timeout(reply, kReplySize, usec) < 0)
            return 1;
        if (!reply_of_another_command(reply, code))
            break;
        if (stale == kMaxStaleReplies)
            return 1;
    }
    if (reply[4] != 0)
        return 2;
    return 0;
}

int block_command(unsigned char code, int block, const unsigned char *bytes, int nbytes)
{
    unsigned char params[17];
    params[0] = static_cast<unsigned char>(block);
    if (nbytes > 0)
        std::memcpy(params + 1, bytes, static_cast<std::size_t>(nbytes));
    unsigned char reply[kReplySize];
    return exchange(code, params, 1 + nbytes, kCommandUsec, reply);
}

int value_command(unsigned char code, int block, const unsigned char *value)
{
    unsigned char bytes[4] = {};
    if (value != nullptr)
        std::memcpy(bytes, value, 4);
    return block_command(code, block, bytes, 4);
}

}  // namespace

extern "C" {

int crfid_13_56M_set_device(const char *path)
{
    return tagreader::set_device_path(g_device.text, path);
}

int crfid_13_56M_init(void)
{
    drop_pending();
    if (serial_start(&serial_13_56M_fd, g_device.text, kSettings) != 0) {
        const int err = errno;
        std::printf("%s:%s:%s\n", g_device.text, kSettings, std::strerror(err));
        std::fflush(stdout);
        errno = err;  // the caller may tell a busy line from a missing one
        return -1;
    }
    return 0;
}

int crfid_13_56M_uninit(void)
{
    serial_stop(&serial_13_56M_fd);
    drop_pending();
    return 0;
}

void crfid_13_56M_send_cmd(const unsigned char *cmd)
{
    if (cmd == nullptr)
        return;
    unsigned char frame[tagreader::k1356MaxLineFrame];
    const std::size_t len = tagreader::rfid1356_encode(cmd, frame, &g_cCheckSum);
    // The reader sees the same bytes as from single-byte writes; a short write
    // (a signal) goes on with the rest.
    std::size_t done = 0;
    while (done < len) {
        const int n =
            serial_write_buf(serial_13_56M_fd, frame + done, static_cast<int>(len - done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int crfid_13_56M_from_serial_timeout(unsigned char *reply, int capacity, int usec)
{
    if (reply == nullptr || capacity < tagreader::k1356ReplyRoom)
        return -1;
    Rfid1356Receiver rx;
    rx.started = g_cPackageStarted;
    rx.escaped = g_b0x10Received;
    rx.counter = g_cReceiveCounter;
    rx.sum = g_cCheckSum0;
    rx.last = g_lastStored;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Each byte within 1 s + usec (as the serial layer's timed read), the whole
    // reply within the deadline.
    if (usec < 0 || usec > 999999)
        usec = 0;
    const int64_t per_byte_ns = 1000000000 + static_cast<int64_t>(usec) * 1000;
    for (;;) {
        const int64_t left = kReceiveDeadlineNs - elapsed_ns(start);
        if (left <= 0)
            return -1;
        unsigned char b = 0;
        if (next_byte(serial_13_56M_fd, left < per_byte_ns ? left : per_byte_ns, &b) != 0)
            return -1;
        int length = 0;
        const Rfid1356Receiver::Result r = rx.feed(b, reply, &length);
        g_cPackageStarted = rx.started;
        g_b0x10Received = rx.escaped;
        g_cReceiveCounter = rx.counter;
        g_cCheckSum0 = rx.sum;
        g_lastStored = rx.last;
        if (r == Rfid1356Receiver::kFrame) {
            g_bReceiveOK = 1;
            std::printf("the buf is %x %x %x %x %x %x %x %x\n", reply[0], reply[1], reply[2],
                        reply[3], reply[4], reply[5], reply[6], reply[7]);
            std::fflush(stdout);
            return 0;
        }
    }
}

int crfid_13_56M_search_cmd(int flag)
{
    const unsigned char param = flag != 0 ? 0x26 : 0x52;
    unsigned char reply[kReplySize];
    return exchange(0x46, &param, 1, kSearchUsec, reply);
}

int crfid_13_56M_anti_cmd(unsigned char *serial)
{
    const unsigned char param = 0x04;
    unsigned char reply[kReplySize];
    const int r = exchange(0x47, &param, 1, kCommandUsec, reply);
    if (r == 0 && serial != nullptr)
        std::memcpy(serial, reply + 5, 4);
    return r;
}

int crfid_13_56M_select_cmd(const unsigned char *serial, unsigned char *answer)
{
    unsigned char params[4] = {};
    if (serial != nullptr)
        std::memcpy(params, serial, 4);
    unsigned char reply[kReplySize];
    const int r = exchange(0x48, params, 4, kCommandUsec, reply);
    if (r == 0 && answer != nullptr)
        *answer = reply[5];
    return r;
}

int crfid_13_56M_auth_cmd(int key_type, int block, const unsigned char *key)
{
    unsigned char params[8] = {static_cast<unsigned char>(key_type),
                               static_cast<unsigned char>(block)};
    if (key != nullptr)
        std::memcpy(params + 2, key, 6);
    unsigned char reply[kReplySize];
    return exchange(0x4A, params, 8, kCommandUsec, reply);
}

int crfid_13_56M_read_cmd(int block, unsigned char *data)
{
    const unsigned char param = static_cast<unsigned char>(block);
    unsigned char reply[kReplySize];
    const int r = exchange(0x4B, &param, 1, kCommandUsec, reply);
    if (r == 0 && data != nullptr)
        std::memcpy(data, reply + 5, 16);
    return r;
}

int crfid_13_56M_write_cmd(int block, const unsigned char *data)
{
    unsigned char bytes[16] = {};
    if (data != nullptr)
        std::memcpy(bytes, data, 16);
    return block_command(0x4C, block, bytes, 16);
}

int crfid_13_56M_purse_init_cmd(int block, const unsigned char *value)
{
    return value_command(0x4D, block, value);
}
int crfid_13_56M_purse_dec_cmd(int block, const unsigned char *value)
{
    return value_command(0x4F, block, value);
}
int crfid_13_56M_purse_inc_cmd(int block, const unsigned char *value)
{
    return value_command(0x50, block, value);
}

int crfid_13_56M_purse_read_cmd(int block, unsigned char *value)
{
    const unsigned char param = static_cast<unsigned char>(block);
    unsigned char reply[kReplySize];
    const int r = exchange(0x4E, &param, 1, kCommandUsec, reply);
    if (r == 0 && value != nullptr)
        std::memcpy(value, reply + 5, 4);
    return r;
}

int crfid_13_56M_purse2buf_cmd(int block)
{
    return block_command(0x51, block, nullptr, 0);
}
int crfid_13_56M_buf2purse_cmd(int block)
{
    return block_command(0x52, block, nullptr, 0);
}

int crfid_13_56M_halt_card(void)
{
    unsigned char reply[kReplySize];
    return exchange(0x29, nullptr, 0, kCommandUsec, reply);
}

int crfid_13_56M_set_antenna(int setting)
{
    const unsigned char param = static_cast<unsigned char>(setting);
    unsigned char reply[kReplySize];
    return exchange(0x05, &param, 1, kCommandUsec, reply);
}

int crfid_13_56M_set_leds(int setting)
{
    const unsigned char param = static_cast<unsigned char>(setting);
    unsigned char reply[kReplySize];
    return exchange(0x6A, &param, 1, kCommandUsec, reply);
}

int crfid_13_56M_search_card(int flag, unsigned char *serial)
{
    int r = crfid_13_56M_search_cmd(flag);
    if (r != 0)
        return r;
    unsigned char found[4];
    r = crfid_13_56M_anti_cmd(found);
    if (r != 0)
        return r;
    unsigned char answer = 0;
    r = crfid_13_56M_select_cmd(found, &answer);
    if (r == 0 && serial != nullptr)
        std::memcpy(serial, found, 4);
    return r;
}

int crfid_13_56M_read_block(Rfid1356MBlock *rec)
{
    if (rec == nullptr)
        return 1;
    const int r = crfid_13_56M_auth_cmd(rec->key_type, rec->block, rec->key);
    if (r != 0)
        return r;
    return crfid_13_56M_read_cmd(rec->block, rec->data);
}

int crfid_13_56M_write_block(Rfid1356MBlock *rec)
{
    if (rec == nullptr)
        return 1;
    const int r = crfid_13_56M_auth_cmd(rec->key_type, rec->block, rec->key);
    if (r != 0)
        return r;
    return crfid_13_56M_write_cmd(rec->block, rec->data);
}

int crfid_13_56M_read_purse(Rfid1356MPurse *rec)
{
    if (rec == nullptr)
        return 1;
    const int r = crfid_13_56M_auth_cmd(rec->key_type, rec->block, rec->key);
    if (r != 0)
        return r;
    return crfid_13_56M_purse_read_cmd(rec->block, rec->value);
}

int crfid_13_56M_write_purse(Rfid1356MPurse *rec)
{
    if (rec == nullptr)
        return 1;
    const int r = crfid_13_56M_auth_cmd(rec->key_type, rec->block, rec->key);
    if (r != 0)
        return r;
    switch (rec->op) {
    case 'M':
        return crfid_13_56M_purse_init_cmd(rec->block, rec->value);
    case 'O':
        return crfid_13_56M_purse_dec_cmd(rec->block, rec->value);
    case 'P':
        return crfid_13_56M_purse_inc_cmd(rec->block, rec->value);
    default:
        return 3;
    }
}

int crfid_13_56M_backup_purse(Rfid1356MBackup *rec)
{
    if (rec == nullptr)
        return 1;
    int r = crfid_13_56M_auth_cmd(rec->key_type, rec->source, rec->key);
    if (r != 0)
        return r;
    r = crfid_13_56M_purse2buf_cmd(rec->source);
    if (r != 0)
        return r;
    r = crfid_13_56M_auth_cmd(rec->key_type, rec->target, rec->key);
    if (r != 0)
        return r;
    return crfid_13_56M_buf2purse_cmd(rec->target);
}

}  // extern "C"
