// SPDX-License-Identifier: MIT
// Serial line layer: open and configure a terminal device, write, read with or without a
// time limit. Waits use poll(), so any descriptor number works.
#include "tagreader/rfid_basic.h"

#include "rfid_basic_p.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tagreader {
namespace {

// Timeout of the timed reads: 1 second plus usec microseconds.
long long timed_read_ns(int usec)
{
    if (usec < 0)
        usec = 0;
    return 1000000000LL + static_cast<long long>(usec) * 1000LL;
}

}  // namespace

WaitResult wait_readable(int fd, int wake_fd, long long timeout_ns)
{
    if (fd < 0)
        return WaitResult::Failed;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t n = wake_fd >= 0 ? 2 : 1;
    timespec ts{};
    timespec *tp = nullptr;
    if (timeout_ns >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout_ns / 1000000000LL);
        ts.tv_nsec = static_cast<long>(timeout_ns % 1000000000LL);
        tp = &ts;
    }
    const int r = ppoll(fds, n, tp, nullptr);
    if (r == 0)
        return WaitResult::Timeout;
    if (r < 0)
        return WaitResult::Failed;
    if (n == 2 && (fds[1].revents & POLLIN))
        return WaitResult::Woken;
    if (fds[0].revents & POLLNVAL)
        return WaitResult::Failed;
    // POLLIN, POLLHUP and POLLERR all mean "a read will not block": the read tells which.
    return WaitResult::Readable;
}

int write_all(int fd, const void *buf, int len)
{
    if (fd < 0 || len < 0 || (!buf && len > 0))
        return -1;
    const auto *p = static_cast<const unsigned char *>(buf);
    int done = 0;
    while (done < len) {
        const ssize_t w = write(fd, p + done, static_cast<size_t>(len - done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0)
            return -1;
        done += static_cast<int>(w);
    }
    return len;
}

}  // namespace tagreader

using tagreader::WaitResult;

extern "C" {

int serial_stop(int *fd)
{
    if (!fd)
        return 0;
    if (*fd >= 0) {
        // The line is the next opener's again (the flock goes with the close).
        ioctl(*fd, TIOCNXCL);
        close(*fd);
    }
    *fd = -1;
    return 0;
}

int serial_start(int *fd, const char *path, const char *settings)
{
    if (!fd)
        return -1;
    serial_stop(fd);
    std::printf("set the serial option\n");
    std::fflush(stdout);
    if (!path)
        return -1;
    // O_NOCTTY: a process without a controlling terminal must not adopt the reader's line
    // (a later hang-up of the adapter would send it SIGHUP). O_NONBLOCK: a port without
    // carrier would otherwise block the open until carrier comes; the modem lines are ignored
    // (CLOCAL) below and blocking reads restored after.
    *fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (*fd < 0) {
        *fd = -1;
        return -1;
    }
    // The line is this program's alone: a second opener would take half of every answer.
    // TIOCEXCL refuses later opens (except root's); the lock refuses every later opener that
    // uses this layer. The lock goes first, so a refused opener leaves the owner's line alone.
    if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno == EWOULDBLOCK ? EBUSY : errno;
        close(*fd);
        *fd = -1;
        errno = saved;
        return -1;
    }
    ioctl(*fd, TIOCEXCL);
    termios tio{};
    tagreader::LineSettings line;
    if (tcgetattr(*fd, &tio) != 0 || !tagreader::parse_line_settings(settings, &line)) {
        const int saved = errno;
        serial_stop(fd);
        errno = saved;
        return -1;
    }
    cfsetispeed(&tio, line.speed);
    cfsetospeed(&tio, line.speed);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
    tio.c_cflag |= line.size | CREAD | CLOCAL;
    if (line.parity == 'e')
        tio.c_cflag |= PARENB;
    if (line.parity == 'o')
        tio.c_cflag |= PARENB | PARODD;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(*fd, TCSANOW, &tio);
    const int flags = fcntl(*fd, F_GETFL);
    if (flags < 0 || fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        serial_stop(fd);
        errno = saved;
        return -1;
    }
    return 0;
}

int serial_write(int fd, unsigned char byte)
{
    return static_cast<int>(write(fd, &byte, 1));
}

int serial_write_buf(int fd, const void *buf, int len)
{
    if (len < 0 || (!buf && len > 0))
        return -1;
    return static_cast<int>(write(fd, buf, static_cast<size_t>(len)));
}

int _read_from_serial(int fd, unsigned char *byte)
{
    if (!byte || tagreader::wait_readable(fd, -1, -1) != WaitResult::Readable)
        return -1;
    return read(fd, byte, 1) == 1 ? 0 : -1;
}

int _read_from_serial_buf(int fd, void *buf)
{
    if (!buf || tagreader::wait_readable(fd, -1, -1) != WaitResult::Readable)
        return -1;
    const ssize_t r = read(fd, buf, 1024);
    return r > 0 ? static_cast<int>(r) : -1;
}

int _read_from_serial_timeout(int fd, unsigned char *byte, int usec)
{
    if (fd < 0 || !byte)
        return -1;
    if (tagreader::wait_readable(fd, -1, tagreader::timed_read_ns(usec)) != WaitResult::Readable)
        return -2;
    return read(fd, byte, 1) == 1 ? 0 : -1;
}

int _read_from_serial_timeout_buf(int fd, void *buf, int size, int usec)
{
    if (fd < 0 || !buf || size < 0)
        return -1;
    if (tagreader::wait_readable(fd, -1, tagreader::timed_read_ns(usec)) != WaitResult::Readable)
        return 0;
    return read(fd, buf, static_cast<size_t>(size)) < 0 ? -1 : 0;
}

}  // extern "C"
