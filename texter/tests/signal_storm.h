// SPDX-License-Identifier: MIT
// A storm of signals at the calling thread: SIGALRM from a 1 kHz timer, its
// handler installed without SA_RESTART, so every blocking call of that thread
// that the signal meets returns EINTR.
#pragma once

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

class SignalStorm
{
public:
    explicit SignalStorm(long periodNs = 1000000)
    {
        count().store(0);
        struct sigaction sa { };
        sa.sa_handler = [](int) { count().fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART
        sigaction(SIGALRM, &sa, &previous_);

        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = pid_t(syscall(SYS_gettid));
        started_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        if (started_) {
            const itimerspec every{{0, periodNs}, {0, periodNs}};
            timer_settime(timer_, 0, &every, nullptr);
        }
    }
    ~SignalStorm()
    {
        if (started_)
            timer_delete(timer_);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;

    bool started() const { return started_; }
    // Signals handled since the storm began.
    static long handled() { return count().load(); }

private:
    static std::atomic<long> &count()
    {
        static std::atomic<long> n{0};
        return n;
    }
    timer_t timer_{};
    bool started_ = false;
    struct sigaction previous_ { };
};
