// SPDX-License-Identifier: MIT
// Serial line layer over real pseudo-terminals.
#include "line_settings_p.h"
#include "pty.h"
#include "tagreader/rfid_basic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One row of input and expected result, shared by the parser test and the test on a real line. The
// last three fields are read only when ok is true, so refused rows leave them at 0.
struct SettingsCase {
    const char *text;
    bool ok;
    speed_t speed;
    tcflag_t size;
    char parity;  // n, e, o
};

// Each test gets its own pseudo-terminal and starts with fd at -1. TearDown also runs after a
// failed ASSERT, so a line left in fd is closed then; with fd still -1 it closes nothing.
class SerialTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.open("9600, 8, 1, n")) << std::strerror(errno); }
    void TearDown() override { serial_stop(&fd); }
    reader_sim::Pty pty;
    int fd = -1;
};

// The parity letter is taken in either case, and an unknown or absent letter gives 'n'. Blanks may
// come before a number but not between it and its comma.
const SettingsCase kSettingsCases[] = {
    {"19200, 8, 1, n", true, B19200, CS8, 'n'},
    {"19200,8,1,n", true, B19200, CS8, 'n'},
    {"  9600,  7,  1,  E", true, B9600, CS7, 'e'},
    {"9600, 8, 1, e", true, B9600, CS8, 'e'},
    {"9600, 8, 1, O", true, B9600, CS8, 'o'},
    {"9600, 6, 1, o", true, B9600, CS6, 'o'},
    {"230400, 5, 1, N", true, B230400, CS5, 'n'},
    {"50, 8, 1, x", true, B50, CS8, 'n'},
    {"115200, 8, 1,", true, B115200, CS8, 'n'},
    {"9600, 9, 1, n", true, B9600, CS8, 'n'},  // data bits 9 give 8
    {"19200, 8, 2, n", false, 0, 0, 0},  // stop bits 2
    {"19201, 8, 1, n", false, 0, 0, 0},  // baud outside the table
    {"9600 , 8, 1, n", false, 0, 0, 0},  // blank before a comma
    {"9600, 8, 1 n", false, 0, 0, 0},  // missing comma
    {"9600 8 1 n", false, 0, 0, 0},
    {"", false, 0, 0, 0},
    {"fast, 8, 1, n", false, 0, 0, 0},
};

TEST(LineSettings, ParseTable)
{
    for (const SettingsCase &c : kSettingsCases) {
        SCOPED_TRACE(c.text);
        tagreader::LineSettings s;
        // A wrong verdict ends the whole test, so later rows are not tried; the EXPECT checks
        // below let the loop go on.
        ASSERT_EQ(tagreader::parse_line_settings(c.text, &s), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(s.speed, c.speed);
        EXPECT_EQ(s.size, c.size);
        EXPECT_EQ(s.parity, c.parity);
    }
    // With both arguments null, the parser has to refuse before it touches either of them.
    EXPECT_FALSE(tagreader::parse_line_settings(nullptr, nullptr));
}

// A pseudo-terminal keeps the speed and the raw-mode flags; it reports 8 data bits and no
// parity whatever is set, so those are checked by the table above.
TEST_F(SerialTest, SettingsTextsConfigureTheLine)
{
    for (const SettingsCase &c : kSettingsCases) {
        SCOPED_TRACE(c.text);
        // serial_start closes the descriptor it finds in fd, and refused rows must leave the -1 in
        // place.
        fd = -1;
        ASSERT_EQ(serial_start(&fd, pty.path().c_str(), c.text), c.ok ? 0 : -1);
        if (!c.ok) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        // CSTOPB clear means one stop bit, the only count that the table accepts.
        EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
        // raw, receiver on, modem lines ignored, one byte at a time
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(tio.c_iflag, 0u);
        EXPECT_EQ(tio.c_oflag, 0u);
        EXPECT_EQ(tio.c_lflag, 0u);
        // VMIN 1 with VTIME 0 makes a read return as soon as one byte is there, with no timer of
        // the terminal's own.
        EXPECT_EQ(tio.c_cc[VMIN], 1);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        // The next row opens the same line, which would fail with EBUSY if this one were still
        // held.
        serial_stop(&fd);
    }
}

TEST_F(SerialTest, StartClosesTheHeldDescriptorAndStopResets)
{
    // The number must be far above what open() hands out, the lowest free one. Otherwise the new
    // line could reuse the number just closed, and the check for a closed descriptor would find it
    // open.
    const int held = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 200);
    ASSERT_GE(held, 200);
    fd = held;
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    EXPECT_EQ(fcntl(held, F_GETFD), -1);  // closed
    EXPECT_EQ(serial_stop(&fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(serial_stop(&fd), 0);  // -1: nothing to close
    EXPECT_EQ(fd, -1);
}

TEST_F(SerialTest, SecondOpenerOfTheLineGetsBusy)
{
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    int second = -1;
    errno = 0;
    // The speed differs from the owner's on purpose: reading 9600 back below shows that the
    // refused call did not alter the shared line.
    EXPECT_EQ(serial_start(&second, pty.path().c_str(), "19200, 8, 1, n"), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(second, -1);
    // The owner's line kept its settings and still carries bytes.
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    ASSERT_EQ(write(pty.master(), "x", 1), 1);
    unsigned char b = 0;
    EXPECT_EQ(_read_from_serial_timeout(fd, &b, 0), 0);
    EXPECT_EQ(b, 'x');
    // Given back, the line opens again (a pseudo-terminal too).
    serial_stop(&fd);
    EXPECT_EQ(serial_start(&second, pty.path().c_str(), "9600, 8, 1, n"), 0);
    serial_stop(&second);
}

// A process without a controlling terminal (a daemon) must not adopt the reader's line: an
// unplugged adapter would then send it SIGHUP.
TEST_F(SerialTest, LineNeverBecomesTheControllingTerminal)
{
    // The child reports by exit code: 0 for no controlling terminal, 1 for an adopted line, 2 for
    // a failed setsid and 3 for a failed open. It leaves through _exit so that it does not run the
    // parent's exit handlers or flush its copied output.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only a session leader without a controlling terminal can pick one up by opening a line,
        // and setsid puts the child in that state.
        if (setsid() < 0)
            _exit(2);
        int cfd = -1;
        if (serial_start(&cfd, pty.path().c_str(), "9600, 8, 1, n") != 0)
            _exit(3);
        // /dev/tty opens only in a process that has a controlling terminal, so a failure here is
        // the wanted result.
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(tty < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the line became the controlling terminal";
}

// A line left in canonical mode, waiting for 4 bytes, by an earlier program reads byte by byte.
TEST_F(SerialTest, LineLeftInAnotherStateReadsByteByByte)
{
    const int other = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(other, &tio), 0);
    // Both input flags matter for the 0x0D sent below: ICRNL would deliver it as 0x0A, and with
    // ICANON alone it would not end a line, so the read would keep waiting.
    tio.c_lflag |= ICANON | ECHO;
    tio.c_iflag |= ICRNL | IXON;
    tio.c_cflag &= ~static_cast<tcflag_t>(CREAD | CLOCAL);
    tio.c_cc[VMIN] = 4;
    tio.c_cc[VTIME] = 50;
    // The settings belong to the terminal and not to this descriptor, so serial_start meets them
    // after the close.
    ASSERT_EQ(tcsetattr(other, TCSANOW, &tio), 0);
    close(other);
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    ASSERT_EQ(write(pty.master(), "\x0D", 1), 1);
    unsigned char byte = 0;
    EXPECT_EQ(_read_from_serial_timeout(fd, &byte, 0), 0);
    EXPECT_EQ(byte, 0x0D);  // not turned into a line feed, not held back for a line
}

TEST_F(SerialTest, MissingDeviceFailsPrintingOnlyTheSettingLine)
{
    testing::internal::CaptureStdout();
    fd = -1;
    EXPECT_EQ(serial_start(&fd, "/nonexistent/ttyUSB0", "9600, 8, 1, n"), -1);
    // The comparison is with the whole output, so an extra message on stdout about the failed open
    // would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set the serial option\n");
    EXPECT_EQ(fd, -1);
}

TEST_F(SerialTest, WritesAndReadsBothWays)
{
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    EXPECT_EQ(serial_write(fd, 0xA0), 1);
    const unsigned char frame[] = {0x03, 0x50, 0x00, 0x0D};
    EXPECT_EQ(serial_write_buf(fd, frame, 4), 4);
    unsigned char got[5] = {};
    size_t n = 0;
    // The five bytes come from two writes and may arrive in pieces, so they are collected until
    // complete.
    while (n < 5) {
        const ssize_t r = read(pty.master(), got + n, 5 - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    const unsigned char want[] = {0xA0, 0x03, 0x50, 0x00, 0x0D};
    EXPECT_EQ(std::memcmp(got, want, 5), 0);

    const unsigned char burst[] = {1, 2, 3, 0xE0, 0x0A, 0x0D};  // no translation in raw mode
    ASSERT_EQ(write(pty.master(), burst, sizeof burst), static_cast<ssize_t>(sizeof burst));
    unsigned char byte = 0;
    EXPECT_EQ(_read_from_serial(fd, &byte), 0);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(_read_from_serial_timeout(fd, &byte, 100), 0);
    EXPECT_EQ(byte, 2);
    unsigned char buf[1024];
    // This call takes no length, so the buffer must have room for whatever waits. Of the six
    // bytes, 1 and 2 are already gone, which leaves four, starting at burst + 2.
    EXPECT_EQ(_read_from_serial_buf(fd, buf), 4);  // the rest of the burst
    EXPECT_EQ(std::memcmp(buf, burst + 2, 4), 0);
    ASSERT_EQ(write(pty.master(), burst, 3), 3);
    // Success is 0 here, not a byte count, even with three bytes waiting and room for two.
    EXPECT_EQ(_read_from_serial_timeout_buf(fd, buf, 2, 0), 0);
}

TEST_F(SerialTest, TimedReadOnASilentLineTimesOutAfterOneSecondAndUsec)
{
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    unsigned char byte = 0x55;
    const auto t0 = Clock::now();
    // The argument is added to a fixed second: 500 gives 1 s + 500 us = 1000500 us. An argument of
    // 0 therefore still waits up to a second.
    EXPECT_EQ(_read_from_serial_timeout(fd, &byte, 500), -2);
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::microseconds(1000500));
    EXPECT_LT(took, std::chrono::seconds(3));
    char buf[8];
    // A time-out gives 0 here as well, unlike the -2 of the single-byte call, so the result alone
    // does not tell data from silence.
    EXPECT_EQ(_read_from_serial_timeout_buf(fd, buf, sizeof buf, 0), 0);
}

TEST_F(SerialTest, NegativeDescriptorFailsAtOnce)
{
    unsigned char byte;
    char buf[1024];
    const auto t0 = Clock::now();
    EXPECT_EQ(_read_from_serial(-1, &byte), -1);
    EXPECT_EQ(_read_from_serial_buf(-1, buf), -1);
    EXPECT_EQ(_read_from_serial_timeout(-1, &byte, 1000), -1);
    EXPECT_EQ(_read_from_serial_timeout_buf(-1, buf, 8, 1000), -1);
    // The limit is below the fixed one-second wait, so not even one of the four calls can have
    // waited.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
}

// An fd_set has room for descriptors 0 to 1023 only, so a wait built on select() could not handle
// 1500.
TEST_F(SerialTest, DescriptorAbove1023IsWaitedOnSafely)
{
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < 1600)
        GTEST_SKIP() << "descriptor limit too low";
    if (lim.rlim_cur < 1600) {
        // The soft limit may be raised up to the hard one. It stays raised for the tests that
        // follow in this process.
        lim.rlim_cur = 1600;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    // The duplicate refers to the same open line, so bytes written to the master can be read
    // through it.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    ASSERT_EQ(write(pty.master(), "\x42", 1), 1);
    unsigned char byte = 0;
    EXPECT_EQ(_read_from_serial_timeout(high, &byte, 0), 0);
    EXPECT_EQ(byte, 0x42);
    // The byte was consumed by the first read, so this one has to time out.
    EXPECT_EQ(_read_from_serial_timeout(high, &byte, 0), -2);
    // TearDown knows only fd, so the duplicate is closed here.
    close(high);
}

TEST_F(SerialTest, HungUpLineFailsEveryReadAtOnce)
{
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    // From here a read must report an error, -1, and not a time-out, -2, so that a caller can tell
    // a lost line from a silent one.
    pty.hang_up();
    unsigned char byte;
    char buf[1024];
    const auto t0 = Clock::now();
    EXPECT_EQ(_read_from_serial(fd, &byte), -1);
    EXPECT_EQ(_read_from_serial_buf(fd, buf), -1);
    EXPECT_EQ(_read_from_serial_timeout(fd, &byte, 1000), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
}

}  // namespace
