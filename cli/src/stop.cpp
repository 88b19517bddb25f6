// SPDX-License-Identifier: MIT
#include "cli/stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace cli {

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int)
{
    request_stop(kStopSignal);
}

}  // namespace

bool catch_stop_signals(bool hangup)
{
    if (g_pipe[0] < 0) {
        if (pipe2(g_pipe, O_CLOEXEC) != 0)
            return false;
        // A storm of signals fills the pipe and no more: the handler never blocks.
        fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    }
    // No SA_RESTART: a wait in a system call ends with EINTR and looks again. Restarted in the
    // kernel instead, it may never see a handler that a sanitizer runs only once the call
    // has returned.
    struct sigaction sa { };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (hangup)
        sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int stop_fd()
{
    return g_pipe[0];
}

void request_stop(char why)
{
    const int saved = errno;
    ssize_t r;
    do
        r = write(g_pipe[1], &why, 1);
    while (r < 0 && errno == EINTR);
    errno = saved;
}

char wait_for_stop()
{
    char why = kStopSignal;
    ssize_t r;
    do
        r = read(g_pipe[0], &why, 1);
    while (r < 0 && errno == EINTR);
    return why;
}

}  // namespace cli
