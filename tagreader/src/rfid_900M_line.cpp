// SPDX-License-Identifier: MIT
#include "rfid_900M_line_p.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "reader_monitor_p.h"
#include "rfid_900M_decoder_p.h"
#include "rfid_basic_p.h"

namespace tagreader {
namespace uhf {

Rfid900MUserInfo rfid900MUserInfo;

namespace {

long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void poke(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
}

void drain(int fd)
{
    uint64_t v;
    ssize_t r = read(fd, &v, sizeof v);
    (void)r;
}

struct Line {
    std::mutex cmd_mutex;  // one command exchange at a time
    std::mutex io_mutex;  // the descriptor is not closed while a command writes or reads it

    // The cutter, the record queue and the hand-over of an answer (guarded by mutex). Bytes
    // are read from the line under this lock too, so they are cut in the order they came.
    std::mutex mutex;
    bool monitor_alive = false;
    bool want_answer = false;
    bool answer_failed = false;
    long long last_answer_byte = 0;
    UhfLineCutter cutter;
    std::vector<unsigned char> records;

    // eventfds, made once and never closed: a waiting command's answer completed or failed;
    // the monitor has records to deliver or may read the line again.
    int answer_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int monitor_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};
Line &g = *new Line;  // never destroyed: a monitor may still run while the process exits

thread_local bool t_on_monitor = false;

// Reads what the line holds and cuts it (g.mutex held). Returns read()'s result.
ssize_t read_and_cut_locked(int fd)
{
    unsigned char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        g.cutter.feed(chunk, static_cast<size_t>(n), g.records);
        if (g.want_answer && g.cutter.answered())
            poke(g.answer_fd);
    }
    return n;
}

bool hung_up(ssize_t n)
{
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

// Waits for the armed answer while the monitor runs, reading the line too: whichever thread
// reads first cuts the bytes. io_mutex is held by the caller. Called from the tag callback, on
// the monitor thread itself, it is the only reader meanwhile; the records it cuts wait in the
// queue until the callback returned, and the run's end ends the wait.
int receive_shared(int fd, int *filled)
{
    const MonitorRun *run = t_on_monitor ? ReaderMonitor::current_run() : nullptr;
    const int wake_fd = run != nullptr ? run->wake_fd : g.answer_fd;
    const long long limit = now_ns() + kAnswerLimitNs;
    int result = -1;
    for (;;) {
        long long until;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            if (g.cutter.answered()) {
                result = 0;
                break;
            }
            if (g.answer_failed || !g.monitor_alive)
                break;
            if (run != nullptr && !run->running())
                break;
            until = g.last_answer_byte + kAnswerGapNs;
            if (until > limit)
                until = limit;
        }
        const long long left = until - now_ns();
        if (left <= 0)
            break;
        const WaitResult w = wait_readable(fd, wake_fd, left);
        if (w == WaitResult::Woken) {
            if (run == nullptr)
                drain(g.answer_fd);  // the run's wake-up stays readable
            continue;
        }
        if (w == WaitResult::Timeout)
            continue;
        if (w == WaitResult::Failed) {
            if (errno == EINTR)
                continue;  // a signal: the bounds above still hold
            break;
        }
        bool queued;
        ssize_t n;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            n = read_and_cut_locked(fd);
            if (n > 0 && g.cutter.holding())
                g.last_answer_byte = now_ns();
            queued = !g.records.empty();
        }
        if (queued)
            poke(g.monitor_fd);
        if (hung_up(n))
            break;
    }
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        if (filled)
            *filled = g.cutter.answer_filled();
        g.cutter.disarm();
        g.want_answer = false;
    }
    poke(g.monitor_fd);  // the monitor reads the line again
    return result;
}

void deliver_queued(const MonitorRun &run, std::vector<unsigned char> &batch)
{
    batch.clear();
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        batch.swap(g.records);
    }
    char text[50];
    for (size_t off = 0; off + kUhfRecordSize <= batch.size() && run.running();
         off += kUhfRecordSize) {
        uhf_format_epc(batch.data() + off, text, sizeof text);
        run.deliver(text);
    }
}

}  // namespace

int receive_direct(int fd, unsigned char *buf, int cap, int *filled)
{
    UhfAnswerReceiver rx(buf, cap);
    const long long limit = now_ns() + kAnswerLimitNs;
    long long until = now_ns() + kAnswerGapNs;
    int result = -1;
    for (;;) {
        const long long end = until < limit ? until : limit;
        const long long left = end - now_ns();
        if (left <= 0)
            break;
        const WaitResult w = wait_readable(fd, -1, left);
        if (w == WaitResult::Timeout)
            continue;
        if (w == WaitResult::Failed) {
            if (fd >= 0 && errno == EINTR)
                continue;  // a signal: wait out the real bound
            break;
        }
        unsigned char byte = 0;
        const ssize_t r = read(fd, &byte, 1);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r != 1)
            break;
        until = now_ns() + kAnswerGapNs;
        if (rx.feed(byte)) {
            result = 0;
            break;
        }
    }
    if (filled)
        *filled = rx.filled();
    return result;
}

int attempt(const unsigned char *frame, int len, unsigned char *buf, int cap, int *filled)
{
    bool shared;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        // A command issued from the tag callback runs on the monitor thread itself and cuts
        // what it reads the same way.
        shared = g.monitor_alive;
        if (shared) {
            g.cutter.arm(buf, cap);
            g.want_answer = true;
            g.answer_failed = false;
            g.last_answer_byte = now_ns();
        }
    }
    std::lock_guard<std::mutex> io(g.io_mutex);
    const int fd = rfid900MUserInfo.fd.load();
    if (shared && !t_on_monitor)
        drain(g.answer_fd);
    write_all(fd, frame, len);  // a failed write shows as a missing answer
    if (shared)
        return receive_shared(fd, filled);
    return receive_direct(fd, buf, cap, filled);
}

int send_only(const unsigned char *frame, int len)
{
    std::lock_guard<std::mutex> cmd(g.cmd_mutex);
    std::lock_guard<std::mutex> io(g.io_mutex);
    return write_all(rfid900MUserInfo.fd.load(), frame, len);
}

std::mutex &command_mutex()
{
    return g.cmd_mutex;
}

void line_open(int fd)
{
    // Two threads wait for this line and one of them reads: the other must not block.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.cutter = UhfLineCutter();
        g.records.clear();
        g.monitor_alive = true;
    }
    drain(g.monitor_fd);
    rfid900MUserInfo.fd.store(fd);
    rfid900MUserInfo.running.store(1);
    rfid900MUserInfo.reading.store(1);
    // The reader stays in continuous reading after an unregistration: drop what the line kept
    // meanwhile. What still comes of the old stream is skipped up to the answer to a start
    // command (the cutter's rule), and a late answer to an earlier start command between two
    // records is skipped too.
    tcflush(fd, TCIFLUSH);
    const unsigned char start[] = {kUhfCommandHeader, 0x03, 0xFC, 0x00, 0x61};
    std::lock_guard<std::mutex> io(g.io_mutex);
    write_all(fd, start, sizeof start);
}

void line_close(int *fd)
{
    // Commands from now on find no device and fail at once; one that waits is woken. (A run
    // whose line another run has taken over meanwhile leaves the line's state alone.)
    int mine = *fd;
    if (!rfid900MUserInfo.fd.compare_exchange_strong(mine, -1)) {
        std::lock_guard<std::mutex> io(g.io_mutex);
        crfid_900M_uninit(fd);
        return;
    }
    rfid900MUserInfo.running.store(0);
    rfid900MUserInfo.reading.store(0);
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.monitor_alive = false;
        if (g.want_answer) {
            g.answer_failed = true;
            poke(g.answer_fd);
        }
    }
    std::lock_guard<std::mutex> io(g.io_mutex);  // after the command that uses it
    crfid_900M_uninit(fd);
}

void line_monitor()
{
    const MonitorRun *run = ReaderMonitor::current_run();
    if (run == nullptr || run->arg != &rfid900MUserInfo)
        return;
    t_on_monitor = true;
    const int fd = run->fd;
    std::vector<unsigned char> batch;
    const int wait_ms = (1000000 + kMonitorWaitUsec + 999) / 1000;
    while (run->running()) {
        // While a command waits for its answer, that command reads the line and this thread
        // only waits to be woken: one thread wakes per burst of bytes, not two.
        bool command_reads;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            command_reads = g.want_answer;
        }
        pollfd fds[3] = {{run->wake_fd, POLLIN, 0}, {g.monitor_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = poll(fds, command_reads ? 2 : 3, wait_ms);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;  // quiet line, or a signal
        if (fds[0].revents != 0 || !run->running())
            break;
        if (fds[1].revents != 0)
            drain(g.monitor_fd);
        if (!command_reads && fds[2].revents != 0) {
            ssize_t r;
            {
                std::lock_guard<std::mutex> lock(g.mutex);
                r = read_and_cut_locked(fd);
            }
            if (hung_up(r)) {
                // Hung up (adapter unplugged) or broken: every further wait would fail at once.
                std::printf("read the serial error\n");
                std::fflush(stdout);
                break;
            }
        }
        deliver_queued(*run, batch);
    }
    // line_close() follows at once (the lifecycle's close hook) and fails a waiting command.
    t_on_monitor = false;
}

}  // namespace uhf
}  // namespace tagreader
