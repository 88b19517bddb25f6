// SPDX-License-Identifier: MIT
// The watch command: a registration that prints every event until the user
// interrupts it or the gateway ends it.
#include "cli.h"

#include "cli/stop.h"
#include "meshlink/meshlink.h"

#include <cstdio>

namespace meshlink_tool {

namespace {

// Why watching ended, beside a stop signal: written by the closed callback and by a print
// that failed; the main thread waits for the first reason.
enum : char {
    kClosed = 'c',
    kOutputGone = 'o'
};

struct Watch {
    Format format;
};

void emit(const std::string &line)
{
    if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        cli::request_stop(kOutputGone);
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
    cli::request_stop(kClosed);
}

}  // namespace

int run_watch(const Args &args, Failure &failure)
{
    if (!args.positional.empty() || args.by_type) {
        failure = Failure{cli::kUsage, "watch takes no arguments (try 'meshlink watch --help')"};
        return cli::kUsage;
    }
    // A reader that goes away ends the watch through a failed print.
    if (!cli::catch_stop_signals()) {
        failure = Failure{cli::kFailed, "cannot create a pipe"};
        return cli::kFailed;
    }

    Watch watch{args.format};
    meshlink_handle *h = meshlink_register(args.host.c_str(), on_ident, on_points, on_data, on_addr,
                                           on_closed, &watch);
    if (!h) {
        failure = Failure{cli::kFailed, "cannot register with the gateway at " + args.host};
        return cli::kFailed;
    }
    std::fprintf(stderr, "meshlink: watching the gateway at %s (Ctrl-C to stop)\n",
                 args.host.c_str());

    const char why = cli::wait_for_stop();
    meshlink_unregister(h);

    if (why == kClosed) {
        failure = Failure{cli::kFailed, "the gateway at " + args.host + " ended the registration"};
        return cli::kFailed;
    }
    return cli::kOk;
}

}  // namespace meshlink_tool
