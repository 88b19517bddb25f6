// SPDX-License-Identifier: MIT
#include "bench_uhf900.h"

#include "sim.h"
#include "tagreader/rfid_900M.h"
#include "uhf900.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace tagreader_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Measures the 900 MHz driver beside bare serial loops that do the same work against a simulator.
// The round trip times single stop commands and compares medians; the monitor figures count
// streamed records over timed blocks, keeping the best rate but summing CPU time over the blocks.
// In the round trip both sides use one simulator, so each must give up the line before the other
// opens it. CPU time comes from the calling thread's clock for the bare loop and from /proc for
// the driver's own thread.
double p50(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle samples: four samples give index 2.
    return v[v.size() / 2];
}

double thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

std::unique_ptr<reader_sim::ReaderSim> make_sim(int interval_ms)
{
    reader_sim::Options opt;
    opt.mode = "uhf900";
    opt.interval_ms = interval_ms;
    std::string err;
    auto sim = reader_sim::ReaderSim::create(opt, &err);
    if (!sim)
        std::fprintf(stderr, "bench: simulator: %s\n", err.c_str());
    return sim;
}

// Reads exactly n bytes (bounded by a 2 s wait per read).
bool read_exact(int fd, unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        unsigned char *p = buf + got;
        // Waits for one byte, stored at p; the read below then takes what has arrived without a
        // wait per byte, and asks for 0 bytes once the buffer is full.
        if (_read_from_serial_timeout(fd, p, 1000000 - 1) != 0)
            return false;
        ++got;
        const ssize_t r = read(fd, buf + got, n - got);  // whatever else is there already
        if (r > 0)
            got += static_cast<size_t>(r);
    }
    return true;
}

// Records seen by the callback.
std::atomic<unsigned long long> g_records{0};
void count_record(const char *, uint32_t)
{
    // Relaxed order is enough: only the count itself is read, and no other data is handed over
    // with it.
    g_records.fetch_add(1, std::memory_order_relaxed);
}

// CPU time (ns) used so far by this process's thread of the given name, from /proc.
double named_thread_cpu_ns(const char *name)
{
    // The result is 0 when no thread has the name; if several have it, the last one listed counts,
    // not their sum.
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return 0;
    double ns = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name)
            continue;
        std::ifstream stat(dir + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in parentheses may itself hold spaces or ')', so fields are counted from the
        // last ')': two characters on, field 3 begins.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        // Clock ticks to nanoseconds: at 100 ticks per second, 5 ticks are 50,000,000 ns, so short
        // blocks resolve coarsely.
        ns = static_cast<double>(utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return ns;
}

}  // namespace

// The machine may be shared: the library and its reference run in alternating blocks, so both
// see the same load, and throughput takes the best block of each.

Figure uhf900_round_trip(int rounds)
{
    Figure f;
    f.name = "900 MHz stop command round trip, p50";
    f.reference = "bare write 5 B + read answer, p50";
    f.unit = "us";
    f.goal = "<= 1.5x";
    auto sim = make_sim(0);
    if (!sim)
        return f;
    crfid_900M_set_device(sim->path().c_str());
    const unsigned char stop[] = {0xA0, 0x03, 0x50, 0x00, 0x0D};
    std::vector<double> ref, lib;
    const int blocks = 10;
    // 3000 rounds make 300 per side in each block; fewer than 10 rounds make none, and both
    // medians are then 0.
    for (int b = 0; b < blocks; ++b) {
        // Reference: the same bytes over the same line, without the driver.
        int fd = -1;
        if (serial_start(&fd, sim->path().c_str(), "9600, 8, 1, n") != 0)
            return f;
        // Drops unread input, so that bytes left from the driver's previous block are not taken
        // for the first answer.
        tcflush(fd, TCIFLUSH);
        for (int i = 0; i < rounds / blocks; ++i) {
            unsigned char ans[6];
            const auto t0 = Clock::now();
            serial_write_buf(fd, stop, sizeof stop);
            if (!read_exact(fd, ans, sizeof ans))
                break;
            ref.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        serial_stop(&fd);

        // The driver, registered (its monitor owns the line) as a client program runs it.
        const size_t frames = sim->uhf900()->frame_count();
        crfid_900M_multi_reader_register(nullptr, 0);
        // The frame count was taken before registering, so this waits for the registration's own
        // frame to reach the simulator and keeps it out of the first timing.
        sim->uhf900()->wait_frames(frames + 1, 2000);
        for (int i = 0; i < rounds / blocks; ++i) {
            const auto t0 = Clock::now();
            if (crfid_900M_stop_reader() != 1)
                break;
            lib.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        crfid_900M_multi_reader_unregister();
    }
    f.value = p50(lib);
    f.reference_value = p50(ref);
    return f;
}

std::vector<Figure> uhf900_monitor(double seconds)
{
    Figure rate, cpu;
    rate.name = "900 MHz monitor throughput, best block";
    rate.reference = "bare 4 KiB read loop, same stream";
    rate.unit = "k/s";
    rate.goal = ">= 0.5x";
    cpu.name = "900 MHz monitor CPU per record";
    cpu.reference = "bare 4 KiB read loop, CPU per record";
    cpu.unit = "ns";
    cpu.goal = "(information)";
    reader_sim::UhfTag tags[3];
    // In hex, k = 0 gives 11 22 ... CC and k = 2 gives 13 24 ... CE, so the three tags differ in
    // every byte.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 12; ++i)
            tags[k].epc[static_cast<size_t>(i)] = static_cast<uint8_t>(0x11 * (i + 1) + k);
    // Separate simulators, so the bare loop and the driver do not share a line or a stream.
    auto ref_sim = make_sim(0);
    auto lib_sim = make_sim(0);
    if (!ref_sim || !lib_sim)
        return {rate, cpu};
    ref_sim->uhf900()->set_tags({tags[0], tags[1], tags[2]});
    lib_sim->uhf900()->set_tags({tags[0], tags[1], tags[2]});
    crfid_900M_set_device(lib_sim->path().c_str());

    const int blocks = 6;
    const double block = seconds / blocks;
    double ref_cpu = 0, lib_cpu = 0, ref_records = 0, lib_records = 0;
    for (int b = 0; b < blocks; ++b) {
        {  // Reference: read the stream in 4 KiB pieces, count whole records.
            int fd = -1;
            if (serial_start(&fd, ref_sim->path().c_str(), "9600, 8, 1, n") != 0)
                return {rate, cpu};
            ref_sim->uhf900()->set_streaming(true);
            unsigned char buf[4096];
            unsigned long long bytes = 0;
            const double c0 = thread_cpu_ns();
            const auto t0 = Clock::now();
            const auto end = t0 + std::chrono::duration<double>(block);
            while (Clock::now() < end) {
                if (_read_from_serial_timeout(fd, buf, 0) != 0)
                    break;
                const ssize_t r = read(fd, buf + 1, sizeof buf - 1);
                // The 1 is the byte the wait above put in buf[0]; a failed or empty read adds
                // nothing more.
                bytes += 1 + static_cast<unsigned long long>(r > 0 ? r : 0);
            }
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            const double c1 = thread_cpu_ns();
            ref_sim->uhf900()->set_streaming(false);
            serial_stop(&fd);
            // Integer division drops a partial record: 4096 bytes count as 240 records of 17
            // bytes, with 16 left over.
            const double records = static_cast<double>(bytes / 17);
            rate.reference_value = std::max(rate.reference_value, records / wall / 1000.0);
            ref_cpu += c1 - c0;
            ref_records += records;
        }
        {  // The driver's monitor thread, one callback per record.
            // Cleared before registering, so that a nonzero count means this block's stream has
            // begun.
            g_records = 0;
            crfid_900M_multi_reader_register(count_record, 0);
            const auto t0 = Clock::now();
            while (g_records.load() == 0 && Clock::now() - t0 < std::chrono::seconds(3))
                usleep(1000);  // wait for the stream to begin (bench only)
            // The measured window opens here, leaving start-up out; if nothing came within 3 s,
            // the block goes on and may count 0 records.
            const unsigned long long r0 = g_records.load();
            const double c0 = named_thread_cpu_ns("rfid900M-mon");
            const auto t1 = Clock::now();
            usleep(static_cast<useconds_t>(block * 1e6));
            const unsigned long long r1 = g_records.load();
            // Read before unregistering, while the monitor thread is still there: a thread that is
            // not found reads as 0 and would make the difference negative.
            const double c1 = named_thread_cpu_ns("rfid900M-mon");
            const double wall = std::chrono::duration<double>(Clock::now() - t1).count();
            crfid_900M_multi_reader_unregister();
            const double records = static_cast<double>(r1 - r0);
            rate.value = std::max(rate.value, records / wall / 1000.0);
            lib_cpu += c1 - c0;
            lib_records += records;
        }
    }
    cpu.value = lib_records > 0 ? lib_cpu / lib_records : 0;
    cpu.reference_value = ref_records > 0 ? ref_cpu / ref_records : 0;
    return {rate, cpu};
}

}  // namespace tagreader_bench
