// SPDX-License-Identifier: MIT
// Deadlines on the monotonic clock. Every blocking wait of the library is
// bounded by one deadline fixed when the call begins; each wait takes the
// time left from it, so an interrupted wait (EINTR) or a peer that trickles
// bytes never gets the bound granted again.
#pragma once

#include <ctime>

namespace meshlink {

class Deadline
{
public:
    // A deadline ms milliseconds from now; 0 or less: no deadline.
    static Deadline in_ms(int ms);
    static Deadline never() { return Deadline(); }

    bool bounded() const { return bounded_; }
    // Milliseconds left, rounded up (so a wait never returns early and then
    // spins); 0 once it has passed; -1 for no deadline.
    int left_ms() const;
    bool passed() const { return bounded_ && left_ms() == 0; }

private:
    bool bounded_ = false;
    timespec at_{};
};

// poll() on one descriptor until it is ready or the deadline passes; EINTR
// goes on waiting for the time left. Returns poll's result (0 when the
// deadline passed); revents is set.
int poll_until(int fd, short events, const Deadline &deadline, short *revents);

}  // namespace meshlink
