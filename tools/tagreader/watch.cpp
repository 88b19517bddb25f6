// SPDX-License-Identifier: MIT
// watch 125k|scan|900m: prints every identifier, burst or EPC as it arrives.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "cli.h"
#include "streaming_readers.h"
#include "tagreader/rfid_900M.h"

namespace tool {

namespace {

int g_stop_pipe[2] = {-1, -1};
std::mutex g_print;
std::atomic<long> g_seen{0};
long g_count = 0;

void wake_main()
{
    const char c = 1;
    const ssize_t n = write(g_stop_pipe[1], &c, 1);
    (void)n;
}

void on_signal(int)
{
    const int saved = errno;
    wake_main();
    errno = saved;
}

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
        std::fprintf(out(), "%s\n", line.c_str());
        std::fflush(out());
    }
    if (n == g_count)
        wake_main();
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

    if (pipe2(g_stop_pipe, O_CLOEXEC) != 0)
        return fail(kFailed, std::string("pipe: ") + std::strerror(errno));
    g_count = args.count;
    struct sigaction sa { };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    reg(print_text, 0);
    const std::string lost = "watch: the reader at " + device + " hung up";
    if (running() == 0) {  // it opened a moment ago: gone already
        unreg();
        return fail(kFailed, lost);
    }
    // Woken by a signal or the last wanted text; looks every 100 ms whether the monitor still
    // reads (it ends when the reader hangs up, e.g. an unplugged adapter).
    pollfd p{g_stop_pipe[0], POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, 100);
        if (n > 0)
            break;
        if (n < 0 && errno != EINTR)
            break;
        if (running() == 0) {
            unreg();
            return fail(kFailed, lost);
        }
    }
    unreg();
    return kOk;
}

}  // namespace tool
