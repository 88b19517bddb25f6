// SPDX-License-Identifier: MIT
// The watch command: a registration that prints every event until the user
// interrupts it or the gateway ends it.
#include "cli.h"

#include "meshlink/meshlink.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace meshlink_tool {

namespace {

// Why watching ended, written to a pipe by the signal handler, by the
// closed callback and by a print that failed; the main thread blocks on it.
enum : char {
    kInterrupted = 'i',
    kClosed = 'c',
    kOutputGone = 'o'
};

int g_stop_pipe[2] = {-1, -1};

void notify(char why)
{
    const int saved = errno;
    ssize_t r;
    do
        r = write(g_stop_pipe[1], &why, 1);
    while (r < 0 && errno == EINTR);
    errno = saved;
}

void on_signal(int)
{
    notify(kInterrupted);
}

struct Watch {
    Format format;
};

void emit(const std::string &line)
{
    if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        notify(kOutputGone);
}

void on_ident(void *user, uint16_t addr, uint16_t aux, unsigned char *ident)
{
    emit(ident_event(static_cast<Watch *>(user)->format, addr, aux, ident));
}

void on_points(void *user, uint16_t addr, int count, unsigned char *points)
{
    emit(points_event(static_cast<Watch *>(user)->format, addr, count, points));
}

void on_data(void *user, uint16_t addr, int desc0, int node_type, int desc2, char *data, int len)
{
    emit(data_event(static_cast<Watch *>(user)->format, addr, desc0, node_type, desc2,
                    reinterpret_cast<const unsigned char *>(data), len));
}

void on_addr(void *user, uint16_t addr)
{
    emit(addr_event(static_cast<Watch *>(user)->format, addr));
}

void on_closed(void *)
{
    notify(kClosed);
}

}  // namespace

int run_watch(const Args &args, Failure &failure)
{
    if (!args.positional.empty() || args.by_type) {
        failure = Failure{cli::kUsage, "watch takes no arguments (try 'meshlink watch --help')"};
        return cli::kUsage;
    }
    if (pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
        failure = Failure{cli::kFailed, "cannot create a pipe"};
        return cli::kFailed;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader that goes away ends the watch through a failed print.
    std::signal(SIGPIPE, SIG_IGN);

    Watch watch{args.format};
    meshlink_handle *h = meshlink_register(args.host.c_str(), on_ident, on_points, on_data, on_addr,
                                           on_closed, &watch);
    if (!h) {
        failure = Failure{cli::kFailed, "cannot register with the gateway at " + args.host};
        return cli::kFailed;
    }
    std::fprintf(stderr, "meshlink: watching the gateway at %s (Ctrl-C to stop)\n",
                 args.host.c_str());

    char why = 0;
    ssize_t r;
    do
        r = read(g_stop_pipe[0], &why, 1);
    while (r < 0 && errno == EINTR);
    meshlink_unregister(h);

    if (why == kClosed) {
        failure = Failure{cli::kFailed, "the gateway at " + args.host + " ended the registration"};
        return cli::kFailed;
    }
    return cli::kOk;
}

}  // namespace meshlink_tool
