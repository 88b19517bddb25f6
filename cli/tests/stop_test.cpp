// SPDX-License-Identifier: MIT
#include "cli/stop.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

// Empties the pipe so that each case starts with no reason to stop.
void drain()
{
    pollfd p{cli::stop_fd(), POLLIN, 0};
    while (poll(&p, 1, 0) == 1)
        cli::wait_for_stop();
}

TEST(StopSignals, SignalsAndReasonsWakeTheWaitInTheirOrder)
{
    ASSERT_TRUE(cli::catch_stop_signals(true));
    drain();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(kill(getpid(), sig), 0);
        EXPECT_EQ(cli::wait_for_stop(), cli::kStopSignal) << sig;
    }
    std::thread other([] { cli::request_stop('c'); });
    EXPECT_EQ(cli::wait_for_stop(), 'c');
    other.join();
    // A peer's end is no signal: the program goes on, unless it chose to stop on it.
    EXPECT_EQ(signal(SIGPIPE, SIG_IGN), SIG_IGN);
}

TEST(StopSignals, AStormNeverBlocksTheSenders)
{
    ASSERT_TRUE(cli::catch_stop_signals());
    drain();
    // More reasons than a pipe holds, and signals among them: every sender returns, and the
    // first reason is still the one read.
    std::thread storm([] {
        for (int i = 0; i < 100000; ++i)
            cli::request_stop('o');
    });
    std::thread signals([] {
        for (int i = 0; i < 2000; ++i)
            kill(getpid(), SIGTERM);
    });
    storm.join();
    signals.join();
    const char first = cli::wait_for_stop();
    EXPECT_TRUE(first == 'o' || first == cli::kStopSignal) << first;
    drain();
}

}  // namespace
