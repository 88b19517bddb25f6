// SPDX-License-Identifier: MIT
// watch 125k|scan|900m: prints every identifier, burst or EPC as it arrives.
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "cli.h"
#include "cli/stop.h"
#include "streaming_readers.h"
#include "tagreader/rfid_900M.h"

namespace tool {

namespace {

// Why watching ended, beside a stop signal.
enum : char {
    kEnough = 'n',  // the last wanted text is out
    kOutputGone = 'o'
};

std::mutex g_print;
std::atomic<long> g_seen{0};
long g_count = 0;

// Runs on the driver's monitor thread.
void print_text(const char *text, uint32_t)
{
    const long n = ++g_seen;
    if (g_count > 0 && n > g_count)
        return;  // the last wanted one is out; unregistering
    std::string line(text);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    {
        std::lock_guard<std::mutex> lock(g_print);
        // A reader of the output that went away ends the watch.
        if (std::fprintf(out(), "%s\n", line.c_str()) < 0 || std::fflush(out()) != 0)
            cli::request_stop(kOutputGone);
    }
    if (n == g_count)
        cli::request_stop(kEnough);
}

}  // namespace

int run_watch(const Args &args)
{
    if (args.words.size() != 2)
        return fail(kUsage, "usage: watch 125k|scan|900m [--count N]");
    const std::string &kind = args.words[1];
    int (*set_device)(const char *) = nullptr;
    int (*reg)(rfid_read_cb, uint32_t) = nullptr;
    int (*unreg)(void) = nullptr;
    int (*running)(void) = nullptr;
    for (const tagreader::StreamingReader *r : tagreader::kStreamingReaders) {
        if (kind == r->kind) {
            set_device = r->set_device;
            reg = r->register_reader;
            unreg = r->unregister;
            running = r->running;
        }
    }
    if (kind == "900m") {
        set_device = crfid_900M_set_device;
        reg = crfid_900M_multi_reader_register;
        unreg = crfid_900M_multi_reader_unregister;
        running = crfid_900M_multi_reader_running;
    } else if (reg == nullptr) {
        return fail(kUsage, "watch: unknown reader " + kind + " (125k, scan or 900m)");
    }
    const std::string device = args.device.empty() ? tagreader::kDefaultDevice : args.device;
    if (set_device(device.c_str()) != 0)
        return fail(kUsage, "bad device path");
    // The registrations cannot report a device that does not open.
    const int checked = check_device(device);
    if (checked != kOk)
        return checked;

    if (!cli::catch_stop_signals())
        return fail(kFailed, std::string("pipe: ") + std::strerror(errno));
    g_count = args.count;

    reg(print_text, 0);
    const std::string lost = "watch: the reader at " + device + " hung up";
    if (running() == 0) {  // it opened a moment ago: gone already
        unreg();
        return fail(kFailed, lost);
    }
    // Woken by a signal or the last wanted text; looks every 100 ms whether the monitor still
    // reads (it ends when the reader hangs up, e.g. an unplugged adapter).
    pollfd p{cli::stop_fd(), POLLIN, 0};
    char why = cli::kStopSignal;
    for (;;) {
        const int n = poll(&p, 1, 100);
        if (n > 0) {
            why = cli::wait_for_stop();
            break;
        }
        if (n < 0 && errno != EINTR)
            break;
        if (running() == 0) {
            unreg();
            return fail(kFailed, lost);
        }
    }
    unreg();
    if (why == kOutputGone)
        return fail(kFailed, "watch: cannot write output");
    return kOk;
}

}  // namespace tool
