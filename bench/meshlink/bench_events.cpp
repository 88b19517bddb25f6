// SPDX-License-Identifier: MIT
#include "bench_events.h"

#include "meshlink/meshlink.h"

#include "gateway_sim.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace meshlink_bench {

namespace {

using Clock = std::chrono::steady_clock;
using gateway_sim::GatewaySim;

// Measures a meshlink registration against a simulated gateway in four runs: event latency,
// throughput, idle wake-ups and unregister time, with a plain-socket or polling counterpart for
// each. A run starts a simulator, registers with it through the library and through a bare socket,
// and returns its figures, or an empty list if the set-up fails. Events go from send_raw through
// the library's thread or a reader thread into an Arrivals or Counter, on which the measuring
// thread waits. Those objects live on the measuring function's stack, so receiving has to end
// before they go.
const std::string kEvent = std::string("$WC:84:0002:01:09:00:01") + '\0';

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Counts arrivals and remembers when the last one came.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    Clock::time_point last;

    void arrived(long n = 1)
    {
        // The time is taken before the lock, so a wait for the mutex does not count as latency.
        // Count and time then change together, and a waiter that sees the new count also sees the
        // time that belongs to it.
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            count += n;
            last = now;
        }
        cv.notify_all();
    }
    // Waits for a running total, not for n further arrivals: the third event of a run is awaited
    // with n = 3. An arrival before the call is not missed, because the count is tested before
    // sleeping. False means the timeout passed first.
    bool wait(long n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return count >= n; });
    }
};

// user is the Arrivals handed to meshlink_register; it must outlive the registration.
void on_data(void *user, uint16_t, int, int, int, char *, int)
{
    static_cast<Arrivals *>(user)->arrived();
}

// Counts events with as little work as the callback can do; wakes the
// waiter at the target count only.
struct Counter {
    std::atomic<long> count{0};
    long target = 0;
    Arrivals done;
    // fetch_add returns the old count, so adding n gives the total after this call. With a target
    // of 1000, a step from 990 to 1005 signals done; a target of 0 does not signal at all. Relaxed
    // order is enough, as the mutex inside done orders what the waiter reads afterwards.
    void add(long n)
    {
        if (count.fetch_add(n, std::memory_order_relaxed) + n >= target && target > 0)
            done.arrived();
    }
};

void on_data_count(void *user, uint16_t, int, int, int, char *, int)
{
    static_cast<Counter *>(user)->add(1);
}

// A bare client socket that has registered with the simulator.
int bare_registered(const GatewaySim &sim)
{
    const int fd = gateway_sim::connect_to(sim);
    if (fd < 0)
        return -1;
    // sizeof takes in the closing NUL, which ends a message on the wire, so 8 bytes go out.
    const char reg[] = "$WC:02:";
    send(fd, reg, sizeof reg, MSG_NOSIGNAL);
    char buf[64];
    size_t got = 0;
    while (got < 10) {  // "$WC:80:00" and its NUL
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        // The answer may arrive in pieces, say 6 bytes and then 4, so the lengths are added up.
        got += static_cast<size_t>(n);
    }
    // The caller owns the descriptor from here and has to close it.
    return fd;
}

bool start(GatewaySim &sim)
{
    std::string error;
    if (!sim.start("auto", GatewaySim::default_port, &error)) {
        std::fprintf(stderr, "bench_meshlink: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Thread id of the (only) event thread of the library.
long event_thread_tid()
{
    DIR *d = opendir("/proc/self/task");
    // Stays -1 if no thread bears the name.
    long tid = -1;
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // Linux keeps at most 15 characters of a thread name; this one has exactly 15, so it can
        // be compared whole.
        if (std::getline(comm, name) && name == "meshlink-events")
            tid = std::atol(e->d_name);
    }
    if (d)
        closedir(d);
    return tid;
}

// CPU time a thread of this process has used, in seconds.
double thread_cpu_seconds(long tid)
{
    // The kernel's per-thread CPU clock: ~tid << 3 | CPUCLOCK_PERTHREAD | CPUCLOCK_SCHED.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Gives the kernel's running total since the thread began, so a rate needs two readings and their
// difference.
long voluntary_switches(long tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A match at position 0 keeps out the nonvoluntary_ctxt_switches line. The label is 24
        // characters long, so atol starts right behind it and skips the blank space.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atol(line.c_str() + 24);
    }
    return -1;
}

}  // namespace

std::vector<Figure> event_latency(int rounds)
{
    // Each side has its own simulator, so each send reaches one reader, and
    // the rounds alternate: a change in the machine's load over the run
    // touches both sides alike.
    GatewaySim lib_sim, ref_sim;
    if (!start(lib_sim) || !start(ref_sim))
        return {};
    // These rounds run like the others but are not recorded. With 3000 rounds, 3200 events go to
    // each side, and the arrival counts include the warm-up.
    const int warmup = 200;

    // Library: simulator send to on_data.
    Arrivals lib;
    meshlink_handle *h = meshlink_register(lib_sim.host().c_str(), nullptr, nullptr, on_data,
                                           nullptr, nullptr, &lib);
    if (!h || !lib_sim.wait_registered(1, std::chrono::seconds(5)))
        return {};

    // Reference: a bare thread blocked in recv() on its own registered socket.
    Arrivals bare;
    const int fd = bare_registered(ref_sim);
    // The simulator counts a client as registered just after its answer went out.
    if (fd < 0 || !ref_sim.wait_registered(1, std::chrono::seconds(5))) {
        meshlink_unregister(h);
        return {};
    }
    std::thread reader([&] {
        char buf[2000];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            // One recv may return several events or a part of one, so finished events are counted
            // by their NULs. A piece without a NUL wakes nobody.
            long nuls = 0;
            for (ssize_t k = 0; k < n; ++k)
                nuls += buf[k] == '\0';
            if (nuls)
                bare.arrived(nuls);
        }
    });

    // One round: a send and the wait for its arrival; the time it took.
    auto round = [](GatewaySim &sim, Arrivals &arrivals, long n, double &us) {
        const auto t0 = Clock::now();
        sim.send_raw(kEvent);
        // n is the total since registration. With a single event under way at a time, last is the
        // arrival of the event just sent.
        if (!arrivals.wait(n, std::chrono::seconds(5)))
            return false;
        std::lock_guard<std::mutex> lock(arrivals.mutex);
        us = micros(arrivals.last - t0);
        return true;
    };
    std::vector<double> lib_us, ref_us;
    for (int i = 0; i < warmup + rounds; ++i) {
        double lib_t = 0, ref_t = 0;
        // Both sides must succeed before either time is kept, so the two lists stay equally long.
        // A timeout ends the loop, and the percentiles then cover the rounds up to there.
        if (!round(lib_sim, lib, i + 1, lib_t) || !round(ref_sim, bare, i + 1, ref_t))
            break;
        if (i >= warmup) {
            lib_us.push_back(lib_t);
            ref_us.push_back(ref_t);
        }
    }
    meshlink_unregister(h);
    // The shutdown makes the blocked recv return, so the reader leaves its loop and join can
    // finish. Closing comes last, as the descriptor number could otherwise be reused while the
    // reader still holds it.
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);

    const std::string ref = "bare thread in recv()";
    return {
        {"event latency p50", percentile(lib_us, 0.50), ref, percentile(ref_us, 0.50), "us",
         "ratio <= 1.25"},
        {"event latency p99", percentile(lib_us, 0.99), ref, percentile(ref_us, 0.99), "us", "-"},
    };
}

std::vector<Figure> event_throughput(int events)
{
    GatewaySim sim;
    if (!start(sim))
        return {};
    // One burst is 1000 events of 24 bytes, so 24000 bytes per send_raw.
    constexpr int batch = 1000;
    std::string burst;
    for (int i = 0; i < batch; ++i)
        burst += kEvent;
    // Whole bursts alone are sent: 2500 events give 2 bursts and a total of 2000. Target and
    // losses are reckoned from that total.
    const int bursts = events / batch;
    const long total = static_cast<long>(bursts) * batch;

    // At the reader's pace: the simulator drops a client whose output queue
    // overflows.
    auto blast = [&] {
        for (int i = 0; i < bursts; ++i) {
            sim.wait_output_room(GatewaySim::max_client_output / 2, std::chrono::seconds(10));
            sim.send_raw(burst);
        }
    };

    // Library.
    Counter lib;
    // Set before registering, because the receiving thread reads it without a lock.
    lib.target = total;
    meshlink_handle *h = meshlink_register(sim.host().c_str(), nullptr, nullptr, on_data_count,
                                           nullptr, nullptr, &lib);
    if (!h || !sim.wait_registered(1, std::chrono::seconds(5)))
        return {};
    const long lib_tid = event_thread_tid();
    // Subtracted later, so processor time spent before the first burst stays out of the figure.
    const double lib_cpu0 = thread_cpu_seconds(lib_tid);
    auto t0 = Clock::now();
    blast();
    // Reaching the target signals done, so a single arrival means that all events came. After a
    // timeout the rate covers what did arrive up to now, and the shortfall appears as events lost.
    const bool all = lib.done.wait(1, std::chrono::seconds(30));
    const auto lib_end = all ? lib.done.last : Clock::now();
    const double lib_rate =
        static_cast<double>(lib.count) / std::chrono::duration<double>(lib_end - t0).count();
    // Read before meshlink_unregister, since a thread's clock can no longer be read once the
    // thread has ended.
    const double lib_cpu_rate =
        static_cast<double>(lib.count) / (thread_cpu_seconds(lib_tid) - lib_cpu0);
    const long lib_lost = total - lib.count;
    meshlink_unregister(h);

    // Reference: read the same stream and split it at NUL.
    Counter bare;
    bare.target = total;
    const int fd = bare_registered(sim);
    // The simulator counts a client as registered just after its answer went out.
    if (fd < 0 || !sim.wait_registered(1, std::chrono::seconds(5)))
        return {};
    std::atomic<double> ref_cpu{0};
    std::thread reader([&] {
        char buf[2000];
        // Carries the start of a message cut by the end of a read: "$WC:84:00" waits here until
        // the next read brings the rest.
        std::string pending;
        const double cpu0 = thread_cpu_seconds(static_cast<long>(gettid()));
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            long messages = 0;
            const char *p = buf, *end = buf + n;
            while (const char *nul = static_cast<const char *>(
                       std::memchr(p, '\0', static_cast<size_t>(end - p)))) {
                // The message is put together and then dropped, so the reference bears the cost of
                // copying as well as of searching.
                pending.append(p, static_cast<size_t>(nul - p));
                pending.clear();
                ++messages;
                p = nul + 1;
            }
            pending.append(p, static_cast<size_t>(end - p));
            if (messages) {
                // ref_cpu is stored before add() can wake the main thread, which reads it after
                // that wait. The test matches the one in add(), because this thread alone changes
                // the count.
                if (bare.count.load(std::memory_order_relaxed) + messages >= bare.target)
                    ref_cpu = thread_cpu_seconds(static_cast<long>(gettid())) - cpu0;
                bare.add(messages);
            }
        }
    });
    t0 = Clock::now();
    blast();
    const bool ref_all = bare.done.wait(1, std::chrono::seconds(30));
    const auto ref_end = ref_all ? bare.done.last : Clock::now();
    const double ref_rate =
        static_cast<double>(bare.count) / std::chrono::duration<double>(ref_end - t0).count();
    const long ref_lost = total - bare.count;
    const double ref_cpu_rate = static_cast<double>(bare.count) / ref_cpu.load();
    shutdown(fd, SHUT_RDWR);
    reader.join();
    close(fd);

    return {
        {"event throughput", lib_rate / 1000, "read loop splitting at NUL", ref_rate / 1000,
         "k events/s", "ratio >= 0.5"},
        {"events per CPU second of reader", lib_cpu_rate / 1000, "read loop splitting at NUL",
         ref_cpu_rate / 1000, "k events/s", "-"},
        {"events lost of " + std::to_string(total), static_cast<double>(lib_lost),
         "read loop splitting at NUL", static_cast<double>(ref_lost), "events", "0"},
    };
}

std::vector<Figure> idle_cost(double seconds)
{
    GatewaySim sim;
    if (!start(sim))
        return {};
    Arrivals lib;
    meshlink_handle *h =
        meshlink_register(sim.host().c_str(), nullptr, nullptr, on_data, nullptr, nullptr, &lib);
    if (!h)
        return {};
    const long tid = event_thread_tid();

    // Reference: a polling loop, waiting 1 ms at a time for a silent socket.
    const int fd = bare_registered(sim);
    std::atomic<bool> stop{false};
    std::atomic<long> poll_tid{-1};
    std::thread poller([&] {
        poll_tid = static_cast<long>(gettid());
        while (!stop) {
            // select overwrites the set, and on Linux the timeout as well, so both are filled
            // afresh each turn. On a silent socket this makes for at most about 1000 wake-ups a
            // second.
            fd_set r;
            FD_ZERO(&r);
            FD_SET(fd, &r);
            timeval tv{0, 1000};
            select(fd + 1, &r, nullptr, nullptr, &tv);
        }
    });
    // The poller stores its own id, and its /proc entry cannot be read before that id is known.
    while (poll_tid < 0)
        std::this_thread::yield();
    // Lets the switches caused by starting and registering die down before the first reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Both counters are read before and after the same sleep, so the two rates cover the same
    // stretch. Three wake-ups in 3 seconds come out as 1 per second.
    const long lib0 = voluntary_switches(tid), ref0 = voluntary_switches(poll_tid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long lib1 = voluntary_switches(tid), ref1 = voluntary_switches(poll_tid);
    // The poller notices this after its current select turn. It is joined before fd is closed,
    // since select still uses the descriptor.
    stop = true;
    poller.join();
    close(fd);
    meshlink_unregister(h);

    return {
        {"idle event thread wake-ups", static_cast<double>(lib1 - lib0) / seconds,
         "1 ms select() polling loop", static_cast<double>(ref1 - ref0) / seconds, "switches/s",
         "< 1 /s"},
    };
}

std::vector<Figure> unregister_latency(int rounds)
{
    GatewaySim sim;
    if (!start(sim))
        return {};
    std::vector<double> lib_us, ref_us;
    for (int i = 0; i < rounds; ++i) {
        // Registering stays outside the timed span. A null user holds because this run sends no
        // events; on_data would call arrived() through it.
        meshlink_handle *h = meshlink_register(sim.host().c_str(), nullptr, nullptr, on_data,
                                               nullptr, nullptr, nullptr);
        if (!h)
            return {};
        const auto t0 = Clock::now();
        meshlink_unregister(h);
        lib_us.push_back(micros(Clock::now() - t0));
    }
    // These rounds follow the library's instead of alternating with them. Connecting and
    // registering are again left out of the time.
    for (int i = 0; i < rounds; ++i) {
        const int fd = bare_registered(sim);
        if (fd < 0)
            return {};
        const auto t0 = Clock::now();
        const char bye[] = "$WC:03:";
        send(fd, bye, sizeof bye, MSG_NOSIGNAL);
        char buf[64];
        size_t got = 0;
        // Waits for 10 bytes, as at registration, so the time includes the simulator's answer and
        // the close.
        while (got < 10) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        ref_us.push_back(micros(Clock::now() - t0));
    }
    const std::string ref = "good-bye exchange on a bare socket";
    return {
        {"unregister latency p50", percentile(lib_us, 0.50), ref, percentile(ref_us, 0.50), "us",
         "-"},
        {"unregister latency p99", percentile(lib_us, 0.99), ref, percentile(ref_us, 0.99), "us",
         "< 1000 us"},
    };
}

}  // namespace meshlink_bench
