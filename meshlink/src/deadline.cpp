// SPDX-License-Identifier: MIT
// Deadlines on the monotonic clock.
#include "deadline_p.h"

#include <cerrno>
#include <poll.h>

namespace meshlink {

// Turns a relative timeout into a fixed point in time, then measures what is left of it for each
// wait. poll_until asks left_ms again before every poll, so repeated interruptions cannot stretch
// the total. The -1 that left_ms gives for an unbounded deadline is also poll's value for waiting
// indefinitely.
Deadline Deadline::in_ms(int ms)
{
    Deadline d;
    if (ms <= 0)
        return d;
    d.bounded_ = true;
    clock_gettime(CLOCK_MONOTONIC, &d.at_);
    d.at_.tv_sec += ms / 1000;
    d.at_.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Keeps tv_nsec below one second: 1500 ms added at 0.7 s first gives 1 s plus 1.2e9 ns, then 2
    // s plus 0.2e9.
    if (d.at_.tv_nsec >= 1000000000L) {
        d.at_.tv_sec += 1;
        d.at_.tv_nsec -= 1000000000L;
    }
    return d;
}

int Deadline::left_ms() const
{
    if (!bounded_)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = (static_cast<long long>(at_.tv_sec) - now.tv_sec) * 1000000000LL +
                         (at_.tv_nsec - now.tv_nsec);
    if (ns <= 0)
        return 0;
    const long long ms = (ns + 999999) / 1000000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

int poll_until(int fd, short events, const Deadline &deadline, short *revents)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int left = deadline.left_ms();
        if (left == 0) {
            *revents = 0;
            return 0;
        }
        const int r = poll(&p, 1, left);
        if (r >= 0 || errno != EINTR) {
            *revents = p.revents;
            return r;
        }
    }
}

}  // namespace meshlink
