// Driver of the 900 MHz UHF reader: device, command exchange with ten attempts, management and
// tag commands, and the multi-tag monitor thread.
//
// Sharing the line between the monitor and commands: every byte read from the line, by the
// monitor or by a command waiting for its answer, passes through one cutter under one lock.
// A command announces that it waits for an answer before it writes its frame; the next answer
// frame (a header byte 0xE4 or 0xE0 between two tag records, and the bytes after it) goes to
// that command, every other byte to the tag stream. Complete tag records wait in a queue that
// only the monitor thread delivers, so callbacks always run there. Without a monitor the
// command reads the line itself.
#include "tagreader/rfid_900M.h"

#include "rfid_900M_decoder_p.h"
#include "rfid_basic_p.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tagreader::UhfAnswerReceiver;
using tagreader::UhfTagStream;
using tagreader::WaitResult;

extern "C" {
const unsigned char RFID_ID_Const[120] = {
    0xE2, 0x00, 0x44, 0x69, 0x69, 0x07, 0x00, 0x70, 0x05, 0x80, 0xD6, 0x16,
    0x55, 0x55, 0xAA, 0xAA, 0x82, 0x13, 0x00, 0x56, 0x06, 0x20, 0xD6, 0xD8,
    0xE2, 0x00, 0x53, 0x82, 0x82, 0x13, 0x00, 0x51, 0x06, 0x00, 0xD6, 0xC2,
    0xE3, 0x2A, 0x77, 0xDD, 0x93, 0xEA, 0xDC, 0x7B, 0x00, 0x00, 0x29, 0x9E,
    0xE3, 0x2A, 0x77, 0xDD, 0x93, 0xEA, 0xDC, 0x7B, 0x00, 0x00, 0x29, 0x9F,
    0xE3, 0x2A, 0x77, 0xDD, 0x93, 0xEA, 0xDC, 0x7B, 0x00, 0x00, 0x29, 0x9D,
    0x03, 0xB8, 0x80, 0x24, 0x90, 0x01, 0x20, 0x86, 0x00, 0x42, 0x94, 0x51,
    0x03, 0xB8, 0x80, 0x24, 0x90, 0x01, 0x20, 0x86, 0x00, 0x55, 0x86, 0x48,
    0xE2, 0x00, 0x44, 0x69, 0x69, 0x07, 0x00, 0x79, 0x05, 0x70, 0xD6, 0x39,
    0xE2, 0x00, 0x68, 0x63, 0x63, 0x0F, 0x01, 0x04, 0x27, 0x20, 0x06, 0xEE,
};
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kSettings = "9600, 8, 1, n";
constexpr int kAttempts = 10;
constexpr int kByteWaitUsec = 1000;  // the layer's 1 s plus this: 1.001 s per answer byte
constexpr int kMonitorWaitUsec = 100;
constexpr auto kAnswerGap = std::chrono::microseconds(1000000 + kByteWaitUsec);
constexpr auto kAnswerLimit = std::chrono::seconds(3);
constexpr int kMaxFrame = 2 + 255;  // header, length byte, at most 255 bytes after it

// The driver's state record.
struct Rfid900MUserInfo {
    std::atomic<rfid_read_cb> callback{nullptr};
    std::atomic<uint32_t> user_value{0};
    std::atomic<int> running{0};
    std::atomic<int> reading{0};
    std::atomic<int> fd{-1};
};
Rfid900MUserInfo rfid900MUserInfo;

// Everything else the driver keeps.
struct Driver {
    std::mutex path_mutex;
    char path[256] = "/dev/ttyUSB0";

    std::mutex reg_mutex;  // register / unregister
    std::thread monitor;
    // Generation of the registration whose monitor may run; a monitor of an older one ends.
    std::atomic<unsigned> generation{0};
    std::atomic<int> wake_fd{-1};  // eventfd: wakes the monitor (stop, or records queued)

    // Reading the line and cutting its bytes; the tag stream and the queue of complete records.
    std::mutex line_mutex;
    UhfTagStream stream;
    std::vector<unsigned char> records;

    std::mutex cmd_mutex;  // one command exchange at a time
    std::mutex io_mutex;   // the descriptor is not closed while a command writes or reads it

    // Hand-over of an answer from the monitor to the waiting command (guarded by mutex).
    std::mutex mutex;
    bool monitor_alive = false;
    std::atomic<bool> want_answer{false};
    UhfAnswerReceiver answer;
    bool answer_done = false;
    bool answer_failed = false;
    Clock::time_point last_answer_byte;
    int answer_fd = -1;  // eventfd: the answer completed or failed; made once, never closed
};
Driver g;

// Generation and wake-up descriptor handed to the monitor thread that is starting.
thread_local unsigned t_generation = 0;
thread_local int t_wake_fd = -1;


void copy_path(char *out, size_t size) {
    std::lock_guard<std::mutex> lock(g.path_mutex);
    std::snprintf(out, size, "%s", g.path);
}

// ---- receiving one answer ----------------------------------------------------------------

// Reads the line byte by byte until a frame completes. Returns 0 or -1; *filled gets the
// number of buffer positions of the frame.
int receive_direct(int fd, unsigned char *buf, int cap, int *filled) {
    UhfAnswerReceiver rx(buf, cap);
    const Clock::time_point limit = Clock::now() + kAnswerLimit;
    int result = -1;
    for (;;) {
        const auto left = limit - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto wait = left < kAnswerGap ? left : Clock::duration(kAnswerGap);
        const WaitResult w = tagreader::wait_readable(
            fd, -1, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
        if (w != WaitResult::Readable) break;
        unsigned char byte = 0;
        const ssize_t r = read(fd, &byte, 1);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r != 1) break;
        if (rx.feed(byte)) {
            result = 0;
            break;
        }
    }
    if (filled) *filled = rx.filled();
    return result;
}

void poke(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
}

void drain(int fd) {
    uint64_t v;
    ssize_t r = read(fd, &v, sizeof v);
    (void)r;
}

bool offer_to_command(unsigned char byte);

// Cuts bytes read from the line (line_mutex held): the waiting command's answer, tag records.
void cut_locked(const unsigned char *bytes, ssize_t n) {
    // A command arms its answer before it writes, so bytes read while none waits hold no answer.
    const bool reading = rfid900MUserInfo.reading.load() != 0;
    if (!g.want_answer.load()) {
        if (reading) g.stream.feed(bytes, static_cast<size_t>(n), g.records);
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (offer_to_command(bytes[i])) continue;
        if (reading && g.stream.feed(bytes[i]))
            g.records.insert(g.records.end(), g.stream.record(), g.stream.record() + tagreader::kUhfRecordSize);
    }
}

// Waits for the answer of the armed receiver while the monitor runs, reading the line too:
// whichever thread reads first cuts the bytes. io_mutex is held by the caller.
int receive_shared(int fd, int *filled) {
    const Clock::time_point limit = Clock::now() + kAnswerLimit;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.last_answer_byte = Clock::now();
    }
    unsigned char chunk[512];
    int result = -1;
    for (;;) {
        Clock::time_point until;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            if (g.answer_done) {
                result = 0;
                break;
            }
            if (g.answer_failed || !g.monitor_alive) break;
            until = g.last_answer_byte + kAnswerGap;
            if (until > limit) until = limit;
        }
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const WaitResult w = tagreader::wait_readable(
            fd, g.answer_fd, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        if (w == WaitResult::Woken) {
            drain(g.answer_fd);
            continue;
        }
        if (w != WaitResult::Readable) {
            if (w == WaitResult::Failed && errno != EINTR) break;
            continue;
        }
        bool queued = false;
        ssize_t n;
        {
            std::lock_guard<std::mutex> line(g.line_mutex);
            n = read(fd, chunk, sizeof chunk);
            if (n > 0) cut_locked(chunk, n);
            queued = !g.records.empty();
        }
        if (queued) poke(g.wake_fd.load());
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // hung up
    }
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        if (filled) *filled = g.answer.filled();
        g.want_answer = false;
    }
    poke(g.wake_fd.load());  // the monitor reads the line again
    return result;
}

// One attempt: writes the frame and receives one answer into buf. Returns 0 for a complete
// answer frame, -1 otherwise; *filled gets the buffer positions received.
int attempt(const unsigned char *frame, int len, unsigned char *buf, int cap, int *filled) {
    bool via_monitor;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        // A command issued from the tag callback runs on the monitor thread itself: it reads
        // the line directly.
        via_monitor = g.monitor_alive && t_generation == 0;
        if (via_monitor) {
            g.answer.reset(buf, cap);
            g.answer_done = false;
            g.answer_failed = false;
            g.want_answer = true;
        }
    }
    std::lock_guard<std::mutex> io(g.io_mutex);
    const int fd = rfid900MUserInfo.fd.load();
    if (via_monitor) drain(g.answer_fd);
    tagreader::write_all(fd, frame, len);  // a failed write shows as a missing answer
    if (via_monitor) return receive_shared(fd, filled);
    return receive_direct(fd, buf, cap, filled);
}

template <class Test, class Take>
int exchange(const unsigned char *frame, int len, unsigned char *buf, int cap, bool zero_each,
             Test test, Take take) {
    std::lock_guard<std::mutex> cmd(g.cmd_mutex);
    std::memset(buf, 0, static_cast<size_t>(cap));
    for (int i = 0; i < kAttempts; ++i) {
        if (zero_each && i > 0) std::memset(buf, 0, static_cast<size_t>(cap));
        attempt(frame, len, buf, cap, nullptr);
        if (test(buf)) {
            take(buf);
            return 1;
        }
    }
    return 0;
}

// Builds A0 L code params... checksum into frame; returns its size.
int build_frame(unsigned char *frame, unsigned char code, const unsigned char *params, int n) {
    frame[0] = tagreader::kUhfCommandHeader;
    frame[1] = static_cast<unsigned char>(n + 2);
    frame[2] = code;
    if (n > 0) std::memcpy(frame + 3, params, static_cast<size_t>(n));
    frame[3 + n] = tagreader::uhf_checksum(frame, static_cast<size_t>(3 + n));
    return n + 4;
}

int fixed_frame(unsigned char *frame, unsigned char code) {
    const unsigned char zero = 0x00;
    return build_frame(frame, code, &zero, 1);
}

unsigned char lo(int v) { return static_cast<unsigned char>(v & 0xFF); }

auto nothing = [](const unsigned char *) {};

int status_command(unsigned char code, unsigned char header, bool check_code) {
    unsigned char frame[8];
    const int len = fixed_frame(frame, code);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [&](const unsigned char *a) {
                        return a[0] == header && (!check_code || a[2] == code) && a[4] == 0;
                    },
                    nothing);
}

// ---- the monitor -----------------------------------------------------------------------

void monitor_stopped(unsigned generation) {
    std::lock_guard<std::mutex> lock(g.mutex);
    if (generation != g.generation.load()) return;  // a newer registration owns the state
    g.monitor_alive = false;
    if (g.want_answer) {
        g.answer_failed = true;
        poke(g.answer_fd);
    }
}

// Offers a byte to a command that waits for its answer (line_mutex held). True when the byte
// was taken.
bool offer_to_command(unsigned char byte) {
    UhfTagStream &stream = g.stream;
    if (!g.want_answer.load()) return false;
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.want_answer || g.answer_done || g.answer_failed) return false;
    if (!g.answer.started()) {
        // Before the tag stream has begun every byte is the answer's (the answer to the start
        // command excepted, below); once it runs, an answer starts with a header byte between
        // two records.
        if (!stream.at_boundary()) return false;
        if (stream.in_records() && byte != tagreader::kUhfStatusHeader &&
            byte != tagreader::kUhfDataHeader)
            return false;
    }
    g.last_answer_byte = Clock::now();
    if (g.answer.feed(byte)) {
        if (!stream.in_records() && g.answer.code() == 0xFC) {
            // The answer to the start command heads the tag stream: it is the monitor's, and
            // the command keeps waiting for its own.
            stream.enter_records();
            g.answer.restart();
            return true;
        }
        g.answer_done = true;
        poke(g.answer_fd);
    }
    return true;
}

void deliver(const unsigned char *record) {
    char text[50];
    tagreader::uhf_format_epc(record, text, sizeof text);
    const rfid_read_cb cb = rfid900MUserInfo.callback.load();
    if (cb) cb(text, rfid900MUserInfo.user_value.load());
}

}  // namespace

extern "C" {

int crfid_900M_set_device(const char *path) {
    if (!path || !*path) return -1;
    std::lock_guard<std::mutex> lock(g.path_mutex);
    if (std::strlen(path) >= sizeof g.path) return -1;
    std::snprintf(g.path, sizeof g.path, "%s", path);
    return 0;
}

int crfid_900M_init(int *fd) {
    char path[256];
    copy_path(path, sizeof path);
    int local = -1;
    if (serial_start(&local, path, kSettings) != 0) {
        std::printf("%s:%s:%s\n", path, kSettings, std::strerror(errno));
        std::fflush(stdout);
        if (fd) *fd = -1;
        return -1;
    }
    if (!fd) {
        serial_stop(&local);
        return -1;
    }
    *fd = local;
    return 0;
}

int crfid_900M_uninit(int *fd) { return serial_stop(fd); }

int check_sum(unsigned char *buf, int len) {
    if (!buf || len <= 0) return 0;
    return tagreader::uhf_checksum(buf, static_cast<size_t>(len));
}

int crfid_900M_read_serial(int fd, unsigned char *buf, int size, int unused) {
    (void)unused;
    if (!buf || size < 0) return -1;
    return receive_direct(fd, buf, size, nullptr);
}

void crfid_900M_get_rfid_again(void) {}
void crfid_900M_receive_new_frame(void) {}
void check_lost(void) {}

// ---- management ----

int crfid_900M_stop_reader(void) { return status_command(0x50, 0xE4, true); }
int crfid_900M_reset_reader(void) { return status_command(0x65, 0xE4, true); }

int crfid_900M_read_reader_version(int unused, unsigned char *version) {
    (void)unused;
    if (!version) return 0;
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0x6A);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *a) { return a[0] == 0xE0 && a[1] == 5; },
                    [&](const unsigned char *a) {
                        version[0] = a[4];
                        version[1] = a[5];
                    });
}

int crfid_900M_set_single_para(int a, int b, int c, int value) {
    const unsigned char p[4] = {lo(a), lo(b), lo(c), lo(value)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x60, p, 4);
    unsigned char ans[1000];
    const int ok = exchange(frame, len, ans, sizeof ans, false,
                            [](const unsigned char *r) { return r[0] == 0xE4 && r[2] == 0x60 && r[4] == 0; },
                            nothing);
    if (!ok) return 0;
    return crfid_900M_reset_reader() ? 1 : 0;
}

int crfid_900M_inquire_single_para(int a, int b, int c, unsigned char *value) {
    if (!value) return 0;
    const unsigned char p[3] = {lo(a), lo(b), lo(c)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x61, p, 3);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *r) { return r[0] == 0xE0 && r[2] == 0x61; },
                    [&](const unsigned char *r) { *value = r[6]; });
}

int crfid_900M_set_multi_para(int a, int n, int c, int d, unsigned char *values) {
    // The length byte n + 6 must fit in one byte.
    if (n < 0 || n > 249 || (n > 0 && !values)) return 0;
    unsigned char p[4 + 249];
    p[0] = lo(a);
    p[1] = lo(n);
    p[2] = lo(c);
    p[3] = lo(d);
    if (n > 0) std::memcpy(p + 4, values, static_cast<size_t>(n));
    unsigned char frame[kMaxFrame];
    const int len = build_frame(frame, 0x62, p, 4 + n);
    unsigned char ans[50];
    const int ok = exchange(frame, len, ans, sizeof ans, false,
                            [](const unsigned char *r) { return r[0] == 0xE4 && r[2] == 0x62 && r[4] == 0; },
                            nothing);
    if (!ok) return 0;
    return crfid_900M_reset_reader() ? 1 : 0;
}

int crfid_900M_inquire_multi_para(int a, int n, int c, int d, unsigned char *values) {
    // n goes out as one byte; the answer buffer holds a whole frame of any length plus n bytes
    // from offset 7.
    if (n < 0 || n > 255 || (n > 0 && !values)) return 0;
    const unsigned char p[4] = {lo(a), lo(n), lo(c), lo(d)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x63, p, 4);
    unsigned char ans[7 + 255];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *r) { return r[0] == 0xE0 && r[2] == 0x63; },
                    [&](const unsigned char *r) {
                        if (n > 0) std::memcpy(values, r + 7, static_cast<size_t>(n));
                    });
}

int crfid_900M_buzzer_ctrl(int a, int b) {
    const unsigned char p[2] = {lo(a), lo(b)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0xB0, p, 2);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *r) { return r[0] == 0xE0 && r[4] == 0; }, nothing);
}

// ---- tag commands ----

int crfid_900M_epc_identify(unsigned char *epc) {
    if (!epc) return 0;
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0x82);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, true,
                    [](const unsigned char *r) { return r[0] == 0xE0; },
                    [&](const unsigned char *r) { std::memcpy(epc, r + 5, 12); });
}

int crfid_900M_reading_epc(void) { return status_command(0xA8, 0xE0, false); }
int rfid_900M_init_epc(void) { return status_command(0x99, 0xE4, false); }

int rfid_900M_read_epc_single_data(int a, int b, int c, int d, unsigned char *word) {
    if (!word) return 0;
    const unsigned char p[4] = {lo(a), lo(b), lo(c), lo(d)};
    unsigned char frame[8];
    const int len = build_frame(frame, 0x80, p, 4);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *r) { return r[0] == 0xE0; },
                    [&](const unsigned char *r) {
                        word[0] = r[7];
                        word[1] = r[8];
                    });
}

int crfid_900M_get_tid_data(int a, int *epc, int *tid) {
    if (!epc || !tid) return 0;
    unsigned char p[13];
    p[0] = lo(a);
    for (int i = 0; i < 12; ++i) p[1 + i] = lo(epc[i]);
    unsigned char frame[20];
    const int len = build_frame(frame, 0xAA, p, 13);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *r) { return r[0] == 0xE0 && r[4] == 0; },
                    [&](const unsigned char *r) {
                        for (int i = 0; i < 8; ++i) tid[i] = r[5 + i];
                    });
}

static int write_words(unsigned char code, const unsigned char *head, int nhead, int n,
                       const unsigned char *data, unsigned char result) {
    unsigned char p[kMaxFrame];
    std::memcpy(p, head, static_cast<size_t>(nhead));
    if (n > 0) std::memcpy(p + nhead, data, static_cast<size_t>(2 * n));
    unsigned char frame[kMaxFrame];
    const int len = build_frame(frame, code, p, nhead + 2 * n);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [&](const unsigned char *r) { return r[4] == 0 && r[5] == result; }, nothing);
}

int crfid_900M_write_epc_multi_word(int a, int b, int c, int d, int n, unsigned char *data) {
    // length byte 2n + 7
    if (n < 0 || n > 124 || (n > 0 && !data)) return 0;
    const unsigned char head[5] = {lo(a), lo(b), lo(c), lo(d), lo(n)};
    return write_words(0x81, head, 5, n, data, 0x9B);
}

int crfid_900M_write_epc_single_word(int a, int b, int c, int d, int e, int f) {
    unsigned char word[2] = {lo(e), lo(f)};
    return crfid_900M_write_epc_multi_word(a, b, c, d, 1, word);
}

int crfid_900M_write_epc_multi_word2(int a, int b, int c, int n, unsigned char *data) {
    // length byte 2n + 6
    if (n < 0 || n > 124 || (n > 0 && !data)) return 0;
    const unsigned char head[4] = {lo(a), lo(b), lo(c), lo(n)};
    return write_words(0xAB, head, 4, n, data, 0x71);
}

int crfid_900M_quick_write_epc(int a, int n, unsigned char *data) {
    // length byte 2n + 4
    if (n < 0 || n > 125 || (n > 0 && !data)) return 0;
    unsigned char p[kMaxFrame];
    p[0] = lo(a);
    p[1] = lo(n);
    if (n > 0) std::memcpy(p + 2, data, static_cast<size_t>(2 * n));
    unsigned char frame[kMaxFrame];
    const int len = build_frame(frame, 0x9C, p, 2 + 2 * n);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *r) { return r[0] == 0xE0 && r[4] == 0; }, nothing);
}

static int lock_command(unsigned char code, int a, int b, int c, int d, int e, int f) {
    const unsigned char p[6] = {lo(a), lo(b), lo(c), lo(d), lo(e), lo(f)};
    unsigned char frame[12];
    const int len = build_frame(frame, code, p, 6);
    unsigned char ans[50];
    return exchange(frame, len, ans, sizeof ans, false,
                    [](const unsigned char *r) { return r[0] == 0xE4 && r[4] == 0; }, nothing);
}

int crfid_900M_lable_lock(int a, int b, int c, int d, int e, int f) {
    return lock_command(0xA5, a, b, c, d, e, f);
}

int crfid_900M_lable_unlock(int a, int b, int c, int d, int e, int f) {
    return lock_command(0xA6, a, b, c, d, e, f);
}

int crfid_900M_get_rfid_data(void) {
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0xA6);
    std::lock_guard<std::mutex> cmd(g.cmd_mutex);
    std::lock_guard<std::mutex> io(g.io_mutex);
    return tagreader::write_all(rfid900MUserInfo.fd.load(), frame, len) == len ? 1 : -1;
}

int crfid_900M_get_rfid_data_again(unsigned char *epcs) {
    if (!epcs) return 0;
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0xFF);
    // Room for the six-byte head, ten records and the checksum.
    unsigned char ans[6 + 10 * tagreader::kUhfRecordSize + 1];
    std::memset(ans, 0, sizeof ans);
    int filled = 0;
    {
        std::lock_guard<std::mutex> cmd(g.cmd_mutex);
        attempt(frame, len, ans, sizeof ans, &filled);
    }
    int zeros = 12;
    for (int k = 0; k < 10; ++k) {
        const int off = 8 + tagreader::kUhfRecordSize * k;
        unsigned char *dst = epcs + 12 * k;
        if (off + 12 <= filled) {
            std::memcpy(dst, ans + off, 12);
        } else {
            std::memset(dst, 0, 12);  // a record that never arrived counts as the all-zero end
        }
        zeros = 0;
        for (int i = 0; i < 12; ++i) zeros += dst[i] == 0;
        if (zeros == 12) break;
    }
    return zeros;
}

// ---- multi-tag monitor ----

void *rfid_900M_multi_monitor(void *unused) {
    (void)unused;
    const unsigned generation = t_generation;
    const int wake_fd = t_wake_fd;
    if (generation == 0) return nullptr;  // not started by a registration
    auto active = [generation] {
        return rfid900MUserInfo.running.load() != 0 && g.generation.load() == generation;
    };
    unsigned char chunk[4096];
    std::vector<unsigned char> batch;
    const int fd = rfid900MUserInfo.fd.load();
    const long long wait_ns = 1000000000LL + kMonitorWaitUsec * 1000LL;
    // Hands the queued records to the callback, outside every lock.
    auto deliver_queued = [&] {
        batch.clear();
        {
            std::lock_guard<std::mutex> line(g.line_mutex);
            batch.swap(g.records);
        }
        for (size_t off = 0; off + tagreader::kUhfRecordSize <= batch.size() && active();
             off += tagreader::kUhfRecordSize)
            deliver(batch.data() + off);
    };
    while (active()) {
        // While a command waits for its answer, that command reads the line and this thread
        // only waits to be woken: one thread wakes per burst of bytes, not two.
        WaitResult w;
        if (g.want_answer.load()) {
            w = tagreader::wait_readable(wake_fd, -1, wait_ns);
            if (w == WaitResult::Readable) w = WaitResult::Woken;
        } else {
            w = tagreader::wait_readable(fd, wake_fd, wait_ns);
        }
        if (w == WaitResult::Woken) {
            drain(wake_fd);
            deliver_queued();  // records a command read
            continue;
        }
        if (w == WaitResult::Timeout) continue;
        ssize_t n = -1;
        if (w == WaitResult::Readable) {
            std::lock_guard<std::mutex> line(g.line_mutex);
            n = read(fd, chunk, sizeof chunk);
            if (n > 0) cut_locked(chunk, n);
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;  // a command took the bytes
        if (n <= 0) {
            // Hung up (adapter unplugged) or broken: every further wait would fail at once.
            std::printf("read the serial error\n");
            std::fflush(stdout);
            break;
        }
        deliver_queued();
    }
    monitor_stopped(generation);
    return nullptr;
}

}  // extern "C"

namespace {

void stop_monitor_locked() {
    rfid900MUserInfo.running = 0;
    rfid900MUserInfo.reading = 0;
    g.generation.fetch_add(1);  // ends a monitor that cannot be joined (see below)
    if (g.monitor.joinable()) {
        poke(g.wake_fd.load());
        if (g.monitor.get_id() == std::this_thread::get_id())
            g.monitor.detach();  // unregistering from the callback: the thread ends on return
        else
            g.monitor.join();
    }
    // Commands from now on find no device and fail at once; one that waits is woken.
    int fd = rfid900MUserInfo.fd.exchange(-1);
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.monitor_alive = false;
        if (g.want_answer) {
            g.answer_failed = true;
            poke(g.answer_fd);
        }
    }
    {
        std::lock_guard<std::mutex> io(g.io_mutex);  // after the command that uses it
        crfid_900M_uninit(&fd);
    }
    if (g.wake_fd.load() >= 0) {
        close(g.wake_fd.load());
        g.wake_fd = -1;
    }
}

}  // namespace

extern "C" {

int crfid_900M_multi_reader_register(rfid_read_cb callback, uint32_t user_value) {
    std::lock_guard<std::mutex> reg(g.reg_mutex);
    stop_monitor_locked();  // a registration replaces the previous one
    rfid900MUserInfo.callback = callback;
    rfid900MUserInfo.user_value = user_value;
    rfid900MUserInfo.running = 1;
    rfid900MUserInfo.reading = 1;
    int fd = -1;
    crfid_900M_init(&fd);
    rfid900MUserInfo.fd = fd;
    if (fd < 0) return 0;  // the line is printed; no monitor without a device
    // Two threads wait for this line and one of them reads: the other must not block.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    g.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        if (g.answer_fd < 0) g.answer_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g.monitor_alive = true;
    }
    {
        std::lock_guard<std::mutex> line(g.line_mutex);
        g.stream = UhfTagStream();
        g.records.clear();
    }
    // The reader stays in continuous reading after an unregistration: drop the records the
    // line kept meanwhile, so the new stream starts with the answer to this start command.
    tcflush(fd, TCIFLUSH);
    unsigned char frame[8];
    const int len = fixed_frame(frame, 0xFC);
    {
        std::lock_guard<std::mutex> io(g.io_mutex);
        tagreader::write_all(fd, frame, len);
    }
    const unsigned generation = g.generation.fetch_add(1) + 1;
    const int wake_fd = g.wake_fd.load();
    g.monitor = std::thread([generation, wake_fd] {
        t_generation = generation;
        t_wake_fd = wake_fd;
        rfid_900M_multi_monitor(nullptr);
    });
    pthread_setname_np(g.monitor.native_handle(), "rfid900M-mon");
    return 0;
}

int crfid_900M_multi_reader_unregister(void) {
    std::lock_guard<std::mutex> reg(g.reg_mutex);
    stop_monitor_locked();
    return 0;
}

}  // extern "C"
