// SPDX-License-Identifier: MIT
// The bounds of the drivers under a signal storm: a 1 kHz interval timer whose handler is
// installed without SA_RESTART, so every blocking call of every thread keeps being interrupted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "callback_log.h"
#include "card1356.h"
#include "pty.h"
#include "sim.h"
#include "tagreader/rfid_125K.h"
#include "tagreader/rfid_13_56M.h"
#include "tagreader/rfid_900M.h"
#include "tagreader/rfid_basic.h"
#include "uhf900.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<long> g_signals{0};
constexpr int kMaxTargets = 32;
std::atomic<pid_t> g_targets[kMaxTargets];
std::atomic<int> g_target_count{0};

void on_usr2(int)
{
    g_signals.fetch_add(1, std::memory_order_relaxed);
}

// The interval timer's signal lands on one thread of the kernel's choice: pass it on to every
// thread of the process but the test's main thread, so each of them is interrupted at 1 kHz.
void on_alarm(int)
{
    const int saved = errno;
    const pid_t pid = getpid();
    const int n = g_target_count.load();
    for (int i = 0; i < n && i < kMaxTargets; ++i)
        syscall(SYS_tgkill, pid, g_targets[i].load(), SIGUSR2);
    errno = saved;
}

// Every thread but the main one becomes a target of the storm.
void refresh_targets()
{
    const pid_t main_tid = getpid();
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid != main_tid && n < kMaxTargets)
                g_targets[n++].store(tid);
        }
        closedir(d);
    }
    g_target_count.store(n);
}

// SIGALRM every millisecond while it lives, passed on as SIGUSR2 to every other thread; no
// handler restarts calls.
class SignalStorm
{
public:
    SignalStorm()
    {
        struct sigaction sa { };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART
        sa.sa_handler = on_usr2;
        sigaction(SIGUSR2, &sa, nullptr);
        sa.sa_handler = on_alarm;
        sigaction(SIGALRM, &sa, nullptr);
        refresh_targets();
        itimerval t{};
        t.it_interval.tv_usec = 1000;
        t.it_value.tv_usec = 1000;
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    // The handlers stay: a signal still on its way must not end the process.
    ~SignalStorm()
    {
        itimerval t{};
        setitimer(ITIMER_REAL, &t, nullptr);
        g_target_count.store(0);
    }
};

// How long f takes on another thread; a call that does not return within the bound fails the
// test and ends the process (its thread cannot be taken back). The waiting thread blocks the
// signal, so the storm falls on the call's thread and the library's threads.
Clock::duration timed(const std::function<void()> &f, std::chrono::seconds bound = 20s)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto t0 = Clock::now();
    std::thread t([f, done] {
        f();
        *done = true;
    });
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &old);
    refresh_targets();
    while (!*done && Clock::now() - t0 < bound)
        std::this_thread::sleep_for(2ms);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!*done) {
        ADD_FAILURE() << "the call did not return within its bound under the signal storm";
        std::fflush(stdout);
        _exit(1);
    }
    t.join();
    return Clock::now() - t0;
}

class SignalStormTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty_.open("9600, 8, 1, n")); }
    void TearDown() override { serial_stop(&fd_); }
    reader_sim::Pty pty_;
    int fd_ = -1;
};

TEST_F(SignalStormTest, TimedReadsReportASignalAsTimeOut)
{
    ASSERT_EQ(serial_start(&fd_, pty_.path().c_str(), "9600, 8, 1, n"), 0);
    SignalStorm storm;
    for (int i = 0; i < 20; ++i) {
        unsigned char b = 0;
        const auto t0 = Clock::now();
        EXPECT_EQ(_read_from_serial_timeout(fd_, &b, 0), -2);
        EXPECT_LT(Clock::now() - t0, 1s);  // ended by a signal, not by the time-out
        unsigned char buf[8];
        EXPECT_EQ(_read_from_serial_timeout_buf(fd_, buf, sizeof buf, 0), 0);
    }
}

TEST_F(SignalStormTest, Uhf900ReceiveKeepsItsBounds)
{
    ASSERT_EQ(serial_start(&fd_, pty_.path().c_str(), "9600, 8, 1, n"), 0);
    SignalStorm storm;
    unsigned char buf[50];
    // A silent reader: one byte wait of about 1.001 s.
    int r = 0;
    auto took = timed([&] { r = crfid_900M_read_serial(fd_, buf, sizeof buf, 1000); });
    EXPECT_EQ(r, -1);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 1500ms);
    // A reader that trickles bytes that never complete a frame: 3 s in all.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const unsigned char head = 0xE4;
        ssize_t w = write(pty_.master(), &head, 1);
        while (!stop) {
            const unsigned char zero = 0;
            w = write(pty_.master(), &zero, 1);
            std::this_thread::sleep_for(50ms);
        }
        (void)w;
    });
    took = timed([&] { r = crfid_900M_read_serial(fd_, buf, sizeof buf, 1000); });
    stop = true;
    trickle.join();
    EXPECT_EQ(r, -1);
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 3500ms);
}

TEST(SignalStorm, Uhf900CommandsAndMonitorUnderTheStorm)
{
    reader_sim::Options opt;
    opt.mode = "uhf900";
    opt.interval_ms = 1;
    std::string err;
    auto sim = reader_sim::ReaderSim::create(opt, &err);
    ASSERT_TRUE(sim) << err;
    reader_sim::UhfTag t;
    t.epc = {0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    sim->uhf900()->set_tags({t});
    ASSERT_EQ(crfid_900M_set_device(sim->path().c_str()), 0);
    CallbackLog log;
    CallbackLog::current = &log;
    SignalStorm storm;
    ASSERT_EQ(crfid_900M_multi_reader_register(&CallbackLog::record, 5), 0);
    refresh_targets();
    // The monitor keeps delivering, every text whole.
    EXPECT_TRUE(log.wait_for(200, 10s));
    // A command's answer comes while the monitor streams.
    unsigned char v[2] = {};
    EXPECT_EQ(crfid_900M_read_reader_version(0, v), 1);
    // A silent reader: the one attempt of the tag list waits out its 1.001 s.
    sim->uhf900()->fault_silent(1);
    unsigned char epcs[120];
    const auto took = timed([&] { crfid_900M_get_rfid_data_again(epcs); });
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 1600ms);
    const size_t seen = log.snapshot().size();
    EXPECT_TRUE(log.wait_for(seen + 200, 10s));
    crfid_900M_multi_reader_unregister();
    CallbackLog::current = nullptr;
    for (const std::string &text : log.snapshot())
        ASSERT_EQ(text, "30123456789ab");
    EXPECT_GT(g_signals.load(), 100);
}

TEST(SignalStorm, Rfid125kMonitorKeepsDelivering)
{
    reader_sim::Options opt;
    opt.mode = "raw";
    opt.pace_ms = 0;
    opt.chunk = 4096;
    std::string err;
    auto sim = reader_sim::ReaderSim::create(opt, &err);
    ASSERT_TRUE(sim) << err;
    ASSERT_EQ(crfid_125K_set_device(sim->path().c_str()), 0);
    CallbackLog log;
    CallbackLog::current = &log;
    SignalStorm storm;
    ASSERT_EQ(crfid_125K_register(&CallbackLog::record, 1), 0);
    refresh_targets();
    for (int i = 0; i < 50; ++i) {
        const uint8_t id[] = {0x0A, 0x1B, 0x2C, 0x3D, static_cast<uint8_t>(i)};
        sim->feed_raw(id, sizeof id);
        ASSERT_TRUE(log.wait_for(static_cast<size_t>(i + 1))) << i;
        std::this_thread::sleep_for(2ms);  // spread the bytes over many signals
    }
    crfid_125K_unregister();
    CallbackLog::current = nullptr;
    EXPECT_EQ(log.snapshot().size(), 50u);
    EXPECT_EQ(log.snapshot().back(), "0a:1b:2c:3d:31");
}

TEST(SignalStorm, Rfid1356SilentReaderEndsAfterItsBound)
{
    reader_sim::Options opt;
    opt.mode = "card1356";
    std::string err;
    auto sim = reader_sim::ReaderSim::create(opt, &err);
    ASSERT_TRUE(sim) << err;
    sim->card1356()->set_fault(reader_sim::Card1356Reader::Fault::silent);
    ASSERT_EQ(crfid_13_56M_set_device(sim->path().c_str()), 0);
    ASSERT_EQ(crfid_13_56M_init(), 0);
    SignalStorm storm;
    unsigned char serial[4];
    int r = 0;
    // One byte wait of 1 s + 1000 us for the request's reply, then no reply.
    const auto took = timed([&] { r = crfid_13_56M_search_card(1, serial); });
    EXPECT_EQ(r, 1);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 1600ms);
    crfid_13_56M_uninit();
}

}  // namespace
