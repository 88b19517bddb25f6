// SPDX-License-Identifier: MIT
// The lifecycle glue every streaming reader driver shares.
#include "stream_driver_p.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tagreader {

namespace {

// Room for the longest text a monitor hands over: a burst or a record, and the NUL.
constexpr int kTextRoom = kBurstMax + 1;

void report(MessageStream to, const char *format, ...) __attribute__((format(printf, 2, 3)));

void report(MessageStream to, const char *format, ...)
{
    // Out goes to stdout and Err to stderr, as the reader's row chooses. The flush at the end
    // makes the line appear at once even when the stream is a pipe or a file.
    std::FILE *f = to == MessageStream::Out ? stdout : stderr;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fflush(f);
}

}  // namespace

void format_record(const unsigned char *bytes, int n, char *text)
{
    // Each byte takes three places, and the next write covers the NUL of the one before. For 0a
    // 1b, "0a:" goes to offset 0 and "1b" to offset 3 with its NUL at 5, so exactly 3 * 2 = 6
    // bytes are used.
    for (int i = 0; i < n; ++i)
        std::snprintf(text + 3 * i, 4, i + 1 < n ? "%02x:" : "%02x", bytes[i]);
    if (n == 0)
        text[0] = '\0';
}

// The row is held by reference, so it must outlive the driver.
StreamDriver::StreamDriver(const StreamingReader &row)
    : row_(row),
      monitor_(*new ReaderMonitor(
          MonitorHooks{row.thread_name, open_device, nullptr, monitor, close_device}))
{ }

int StreamDriver::set_device(const char *path)
{
    return set_device_path(device_.text, path);
}

int StreamDriver::init(int *fd)
{
    if (serial_start(fd, device_.text, row_.settings) != 0) {
        // Saved before reporting, because the output calls may change errno.
        const int err = errno;
        report(row_.messages, "%s:%s:%s\n", device_.text, row_.settings, std::strerror(err));
        ret.store(-2);
        return -2;
    }
    ret.store(0);
    return 0;
}

int StreamDriver::register_reader(rfid_read_cb callback, uint32_t user_value)
{
    // this comes back as self in open_device() and as run.arg in monitor(). The 0 below does not
    // tell whether the device opened; a failed open shows in the message and in ret.
    monitor_.start(callback, user_value, this);
    return 0;
}

int StreamDriver::running()
{
    return monitor_.active() ? 1 : 0;
}

int StreamDriver::unregister()
{
    // The thread is joined before the descriptor closes, so it never reads a closed or reused
    // descriptor; from the callback, the thread ends when the callback returns.
    monitor_.stop();
    return 0;
}

int StreamDriver::open_device(void *self)
{
    int fd = -1;
    // The result of init() is dropped here because it also stays in ret, where a -2 keeps
    // monitor() from reading.
    static_cast<StreamDriver *>(self)->init(&fd);
    return fd;
}

void StreamDriver::close_device(MonitorRun &run)
{
    serial_stop(&run.fd);
}

int StreamDriver::read_text(const MonitorRun &run, char *text) const
{
    if (row_.record_bytes == 0) {
        // The caller reuses text, so without clearing, "ab" after "hello" would read "abllo". At
        // most kBurstMax bytes are read, which leaves the last byte as the NUL.
        std::memset(text, 0, kTextRoom);
        for (;;) {
            const int w = run.wait_readable(run.fd);
            if (w <= 0)
                return w;
            const ssize_t n = read(run.fd, text, kBurstMax);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // A read of 0 bytes means the line hung up, so it counts as a failure like an error
            // does.
            return n > 0 ? 1 : -1;
        }
    }
    // 1025 / 3 gives room for 341 bytes, whose text takes 1023, so record_bytes must not exceed
    // 341.
    unsigned char record[kTextRoom / 3];
    int have = 0;
    while (have < row_.record_bytes) {
        const int w = run.wait_readable(run.fd);
        if (w <= 0)
            return w;
        // Asks only for what is still missing: if 3 bytes of a 5-byte record came first, this
        // reads at most 2, and the next record's bytes stay on the line.
        const ssize_t n =
            read(run.fd, record + have, static_cast<std::size_t>(row_.record_bytes - have));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return -1;
        have += static_cast<int>(n);
    }
    format_record(record, row_.record_bytes, text);
    return 1;
}

void StreamDriver::monitor(MonitorRun &run)
{
    const StreamDriver &self = *static_cast<const StreamDriver *>(run.arg);
    char text[kTextRoom];
    // Checked again after each delivery, since the callback may have unregistered the driver.
    while (run.running() && self.ret.load() == 0) {
        const int r = self.read_text(run, text);
        if (r == 0)
            return;
        if (r < 0) {
            report(self.row_.messages, "read the serial error\n");
            return;
        }
        run.deliver(text);
    }
}

}  // namespace tagreader
