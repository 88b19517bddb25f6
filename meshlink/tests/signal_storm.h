// SPDX-License-Identifier: MIT
// A signal storm for tests: while a SignalStorm lives, every thread of the
// process (the library's threads included) gets SIGALRM a thousand times a
// second, from a handler installed without SA_RESTART, so that every
// blocking call is interrupted (EINTR) again and again.
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace meshlink_test {

class SignalStorm
{
public:
    SignalStorm()
    {
        struct sigaction sa { };
        sa.sa_handler = &SignalStorm::on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
        sigaction(SIGALRM, &sa, nullptr);
        thread_ = std::thread([this] { run(); });
    }

    ~SignalStorm()
    {
        stop_ = true;
        thread_.join();
        // The handler stays: a signal sent just before the stop may still be
        // pending on some thread.
    }

    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;

    // Signals handled so far, by all storms.
    static long handled() { return handled_.load(); }

private:
    static void on_signal(int) { handled_.fetch_add(1, std::memory_order_relaxed); }

    // Every millisecond (an absolute 1 kHz clock), SIGALRM to every thread
    // but this one.
    void run()
    {
        const pid_t pid = getpid();
        const long self = syscall(SYS_gettid);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
            DIR *tasks = opendir("/proc/self/task");
            if (!tasks)
                continue;
            while (dirent *e = readdir(tasks)) {
                const long tid = std::strtol(e->d_name, nullptr, 10);
                if (tid > 0 && tid != self)
                    syscall(SYS_tgkill, pid, tid, SIGALRM);
            }
            closedir(tasks);
        }
    }

    static inline std::atomic<long> handled_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace meshlink_test
