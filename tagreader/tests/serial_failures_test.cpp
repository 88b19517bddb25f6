// SPDX-License-Identifier: MIT
// Serial layer when the system says no: devices that are missing or are not terminals,
// descriptors that are closed or invalid, missing buffers, a line that hung up.
#include "pty.h"
#include "tagreader/rfid_basic.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A regular file in the temporary folder, removed at the end.
struct TempFile {
    TempFile()
    {
        const char *dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/serial_failures_XXXXXX";
        const int fd = mkstemp(&path[0]);
        if (fd >= 0)
            close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

TEST(SerialFailures, OpenRefusesWhatIsNotAReaderLine)
{
    TempFile file;
    const struct {
        const char *name;
        const char *path;
        int error;  // 0: any
    } cases[] = {
        {"no path", nullptr, 0},
        {"missing device", "/dev/no-such-reader-line", ENOENT},
        {"not a terminal: /dev/null", "/dev/null", ENOTTY},
        {"not a terminal: a regular file", file.path.c_str(), ENOTTY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = -1;
        errno = 0;
        EXPECT_EQ(serial_start(&fd, c.path, "9600, 8, 1, n"), -1);
        EXPECT_EQ(fd, -1);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
    EXPECT_EQ(serial_start(nullptr, "/dev/null", "9600, 8, 1, n"), -1);
    EXPECT_EQ(serial_stop(nullptr), 0);
}

// Settings texts at the edges of the parser: tabs are blanks; a number with a letter in it, a
// missing data or stop bit count, a baud rate too long to be a number are refused, and the
// line is given back.
TEST(SerialFailures, SettingsTextsAtTheEdges)
{
    reader_sim::Pty pty;
    ASSERT_TRUE(pty.open("9600, 8, 1, n")) << std::strerror(errno);
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"9600,\t8,\t1,\tn", true},
        {"96a0, 8, 1, n", false},
        {"9600, x, 1, n", false},
        {"9600, 8, x, n", false},
        {"96000000000000000000009600, 8, 1, n", false},
        {nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        int fd = -1;
        EXPECT_EQ(serial_start(&fd, pty.path().c_str(), c.text), c.ok ? 0 : -1);
        EXPECT_EQ(fd >= 0, c.ok);
        serial_stop(&fd);
    }
    // Nothing kept the line: it opens again.
    int fd = -1;
    EXPECT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    serial_stop(&fd);
}

TEST(SerialFailures, MissingBuffersAndNegativeCountsFailWithoutTouchingTheLine)
{
    reader_sim::Pty pty;
    ASSERT_TRUE(pty.open("9600, 8, 1, n")) << std::strerror(errno);
    int fd = -1;
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    unsigned char byte = 0;
    EXPECT_EQ(serial_write_buf(fd, nullptr, 3), -1);
    EXPECT_EQ(serial_write_buf(fd, &byte, -1), -1);
    EXPECT_EQ(serial_write_buf(fd, nullptr, 0), 0);
    EXPECT_EQ(_read_from_serial(fd, nullptr), -1);
    EXPECT_EQ(_read_from_serial_buf(fd, nullptr), -1);
    EXPECT_EQ(_read_from_serial_timeout(fd, nullptr, 0), -1);
    EXPECT_EQ(_read_from_serial_timeout_buf(fd, nullptr, 1, 0), -1);
    EXPECT_EQ(_read_from_serial_timeout_buf(fd, &byte, -1, 0), -1);
    // Nothing was written or consumed: a byte sent now is the first the reader sees.
    ASSERT_EQ(serial_write(fd, 0x5A), 1);
    unsigned char got = 0;
    ASSERT_EQ(read(pty.master(), &got, 1), 1);
    EXPECT_EQ(got, 0x5A);
    serial_stop(&fd);
}

// A descriptor that is not open: the timed reads say "nothing came" at once, as for a signal,
// rather than waiting out their bound; the untimed ones fail.
TEST(SerialFailures, ClosedDescriptorEndsTheWaitAtOnce)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    const int closed = fds[0];
    unsigned char buf[1024];
    const auto t0 = Clock::now();
    EXPECT_EQ(_read_from_serial_timeout(closed, buf, 0), -2);
    EXPECT_EQ(_read_from_serial_timeout_buf(closed, buf, 1, 0), 0);
    EXPECT_EQ(_read_from_serial(closed, buf), -1);
    EXPECT_EQ(_read_from_serial_buf(closed, buf), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
}

// A negative wait counts as none: the timed read still waits its one second.
TEST(SerialFailures, NegativeUsecWaitsTheOneSecond)
{
    reader_sim::Pty pty;
    ASSERT_TRUE(pty.open("9600, 8, 1, n")) << std::strerror(errno);
    int fd = -1;
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    unsigned char buf[4];
    const auto t0 = Clock::now();
    EXPECT_EQ(_read_from_serial_timeout_buf(fd, buf, sizeof buf, -500000), 0);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::seconds(3));
    serial_stop(&fd);
}

// A hang-up and a descriptor that polls readable but cannot be read (a folder) both end the
// reads at once: the untimed and one-byte reads fail; the timed buffer read, which reports no
// count, returns 0 after a hang-up (nothing read) and -1 when the read itself fails.
TEST(SerialFailures, ReadsEndAtOnceOnAHangUpOrAnUnreadableDescriptor)
{
    reader_sim::Pty pty;
    ASSERT_TRUE(pty.open("9600, 8, 1, n")) << std::strerror(errno);
    int fd = -1;
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    pty.hang_up();
    const int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    unsigned char buf[1024];
    const auto t0 = Clock::now();
    EXPECT_EQ(_read_from_serial_timeout_buf(fd, buf, sizeof buf, 0), 0);
    EXPECT_EQ(_read_from_serial_buf(fd, buf), -1);
    EXPECT_EQ(_read_from_serial_timeout(fd, buf, 0), -1);
    EXPECT_EQ(_read_from_serial_timeout_buf(folder, buf, sizeof buf, 0), -1);
    EXPECT_EQ(_read_from_serial_timeout(folder, buf, 0), -1);
    EXPECT_EQ(_read_from_serial_buf(folder, buf), -1);
    EXPECT_EQ(_read_from_serial(folder, buf), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
    close(folder);
    serial_stop(&fd);
}

}  // namespace
