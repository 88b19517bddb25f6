// SPDX-License-Identifier: MIT
#include "pty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace reader_sim {
namespace {

// Opens and closes a pseudo-terminal pair. open() drops any earlier pair, gets the master, the
// slave path and a slave descriptor, then sets both ends raw. hang_up() closes both descriptors
// but keeps the path, while close() clears the path as well. Speeds outside the table become 9600
// baud, and so does the 0 that comes from a settings text with no leading number.
speed_t speed_of(unsigned long baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B9600;
    }
}

}  // namespace

Pty::~Pty()
{
    close();
}

bool Pty::open(const std::string &settings)
{
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return false;
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        // close() can overwrite errno, so the cause of the failure is put back for the caller.
        const int saved = errno;
        close();
        errno = saved;
        return false;
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        const int saved = errno;
        close();
        errno = saved;
        return false;
    }
    termios tio{};
    if (tcgetattr(slave_, &tio) == 0) {
        cfmakeraw(&tio);
        // strtoul stops at the comma: "19200, 8, 1, n" gives 19200, then B19200.
        const speed_t sp = speed_of(std::strtoul(settings.c_str(), nullptr, 10));
        cfsetispeed(&tio, sp);
        cfsetospeed(&tio, sp);
        tio.c_cflag |= CREAD | CLOCAL;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &tio);
    }
    // The master side is raw too: no echo or translation of the bytes the driver writes.
    if (tcgetattr(master_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
    }
    return true;
}

// Both descriptors go to -1, so a second call does nothing and can't close a number the system has
// since given to another file.
void Pty::hang_up()
{
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

void Pty::close()
{
    hang_up();
    path_.clear();
}

}  // namespace reader_sim
