// SPDX-License-Identifier: MIT
// The monitor lifecycle of the three streaming drivers (125 kHz reader, scan gun, 900 MHz
// multi-tag monitor) against a reader that streams without pause: callbacks that unregister
// or register, other threads that do the same at the same moment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "scene_sync.h"
#include "sim.h"
#include "streaming_readers.h"
#include "tagreader/rfid_900M.h"
#include "thread_count.h"
#include "uhf900.h"

namespace {

using namespace std::chrono_literals;

struct Driver {
    const char *name;
    const char *thread_name;
    int (*set_device)(const char *);
    int (*reg)(rfid_read_cb, uint32_t);
    int (*unreg)();
};

constexpr Driver streaming(const char *name, const tagreader::StreamingReader &r)
{
    return {name, r.thread_name, r.set_device, r.register_reader, r.unregister};
}

const Driver kDrivers[] = {
    streaming("rfid125k", tagreader::kRfid125kReader),
    streaming("scangun", tagreader::kScanGunReader),
    {"uhf900", "rfid900M-mon", crfid_900M_set_device, crfid_900M_multi_reader_register,
     crfid_900M_multi_reader_unregister},
};

void PrintTo(const Driver &d, std::ostream *os)
{
    *os << d.name;
}

// What the callbacks saw, and what they are to do.
struct Probe : SceneSync {
    const Driver *driver = nullptr;
    int calls = 0;
    int inside = 0;  // callbacks running now
    int most_inside = 0;  // most callbacks ever running at once
    int after_return = 0;  // callbacks begun after an unregister returned
    bool unregistered = false;  // an unregister from a test thread returned
    std::atomic<int> action{0};  // 0 nothing; 1 unregister once and wait; 2 unregister and register
                                 // once; 3 register again (value 2) once another thread unregisters
    int calls_of_second = 0;  // callbacks with the value 2
    bool second_delivered = false;  // seen by the callback that registered again
    bool acted = false;
    bool go = false;  // the other thread is on its way
    bool saw_new_registration = false;
};
Probe *g_probe = nullptr;
std::atomic<bool> g_registered_again{false};

void on_text(const char *, uint32_t value)
{
    Probe &p = *g_probe;
    int action;
    {
        std::lock_guard<std::mutex> lock(p.m);
        ++p.calls;
        if (value == 2)
            ++p.calls_of_second;
        if (p.unregistered)
            ++p.after_return;
        ++p.inside;
        if (p.inside > p.most_inside)
            p.most_inside = p.inside;
        action = p.acted ? 0 : p.action.load();
        if (action != 0)
            p.acted = true;
        p.cv.notify_all();
    }
    if (action == 1) {
        // Unregister while another thread unregisters or registers too.
        p.wait([&] { return p.go; });
        std::this_thread::sleep_for(20ms);  // let the other thread take the registration first
        p.driver->unreg();
    } else if (action == 3) {
        // Register again while another thread ends this registration: the new one must read
        // for real (its callbacks come while this one still waits), never in name only.
        p.wait([&] { return p.go; });
        std::this_thread::sleep_for(20ms);  // let the other thread take the registration first
        p.driver->reg(on_text, 2);
        const bool delivered = p.wait([&] { return p.calls_of_second > 0; }, 2000ms);
        std::lock_guard<std::mutex> lock(p.m);
        p.second_delivered = delivered;
    } else if (action == 2) {
        // Unregister, then let the program register again while this callback still runs.
        p.driver->unreg();
        {
            std::lock_guard<std::mutex> lock(p.m);
            p.go = true;
            p.cv.notify_all();
        }
        // A register that returned now would run a new monitor beside this one.
        const bool early = p.wait([] { return g_registered_again.load(); }, 300ms);
        std::lock_guard<std::mutex> lock(p.m);
        p.saw_new_registration = early;
    }
    std::lock_guard<std::mutex> lock(p.m);
    --p.inside;
    p.cv.notify_all();
}

class MonitorLifecycleTest : public ::testing::TestWithParam<Driver>
{
protected:
    void SetUp() override
    {
        const Driver &d = GetParam();
        probe_.driver = &d;
        g_probe = &probe_;
        g_registered_again = false;
        reader_sim::Options opt;
        if (std::string(d.name) == "uhf900") {
            opt.mode = "uhf900";
            opt.interval_ms = 1;
        } else {
            opt.mode = "raw";
            raw_file_ = "/tmp/tagreader-lifecycle-" + std::to_string(getpid()) + "-" + d.name;
            std::ofstream(raw_file_) << "0123456789";
            opt.raw_file = raw_file_;
            opt.loop = true;
            opt.pace_ms = 1;
            opt.chunk = 5;
        }
        std::string err;
        sim_ = reader_sim::ReaderSim::create(opt, &err);
        ASSERT_TRUE(sim_) << err;
        if (sim_->uhf900()) {
            reader_sim::UhfTag t;
            t.epc[0] = 0x30;
            sim_->uhf900()->set_tags({t});
        }
        ASSERT_EQ(d.set_device(sim_->path().c_str()), 0);
    }
    void TearDown() override
    {
        GetParam().unreg();
        sim_.reset();
        g_probe = nullptr;
        if (!raw_file_.empty())
            std::remove(raw_file_.c_str());
    }
    // Runs f on a thread; false when it did not return within the bound (a deadlock: the
    // process cannot go on, so it ends here).
    static bool returns(const std::function<void()> &f, std::chrono::milliseconds bound = 5000ms)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([f, done] {
            f();
            *done = true;
        });
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!*done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        if (!*done) {
            ADD_FAILURE() << "the call did not return: deadlock";
            std::fflush(stdout);
            _exit(1);
        }
        t.join();
        return true;
    }
    void mark_unregistered()
    {
        std::lock_guard<std::mutex> lock(probe_.m);
        probe_.unregistered = true;
    }

    Probe probe_;
    std::unique_ptr<reader_sim::ReaderSim> sim_;
    std::string raw_file_;
};

TEST_P(MonitorLifecycleTest, CallbackAndAnotherThreadUnregisterAtOnce)
{
    const Driver &d = GetParam();
    probe_.action = 1;
    ASSERT_EQ(d.reg(on_text, 1), 0);
    ASSERT_TRUE(probe_.wait([&] { return probe_.acted; }));
    returns([&] {
        {
            std::lock_guard<std::mutex> lock(probe_.m);
            probe_.go = true;
            probe_.cv.notify_all();
        }
        d.unreg();
    });
    mark_unregistered();
    EXPECT_EQ(threads_named_settled(d.thread_name, 0), 0);
    std::lock_guard<std::mutex> lock(probe_.m);
    EXPECT_EQ(probe_.inside, 0) << "a callback still ran after unregister returned";
    EXPECT_EQ(probe_.after_return, 0);
}

TEST_P(MonitorLifecycleTest, CallbackRegistersAgainWhileAnotherThreadUnregisters)
{
    const Driver &d = GetParam();
    probe_.action = 3;
    ASSERT_EQ(d.reg(on_text, 1), 0);
    ASSERT_TRUE(probe_.wait([&] { return probe_.acted; }));
    returns([&] {
        {
            std::lock_guard<std::mutex> lock(probe_.m);
            probe_.go = true;
            probe_.cv.notify_all();
        }
        d.unreg();  // ends the new registration too: it began before this returned
    });
    mark_unregistered();
    EXPECT_EQ(threads_named_settled(d.thread_name, 0), 0);
    std::lock_guard<std::mutex> lock(probe_.m);
    EXPECT_TRUE(probe_.second_delivered) << "registered in name only: nothing read";
    EXPECT_EQ(probe_.inside, 0);
    EXPECT_EQ(probe_.after_return, 0);
}

TEST_P(MonitorLifecycleTest, CallbackUnregistersWhileAnotherThreadRegisters)
{
    const Driver &d = GetParam();
    probe_.action = 1;
    ASSERT_EQ(d.reg(on_text, 1), 0);
    ASSERT_TRUE(probe_.wait([&] { return probe_.acted; }));
    returns([&] {
        {
            std::lock_guard<std::mutex> lock(probe_.m);
            probe_.go = true;
            probe_.cv.notify_all();
        }
        d.reg(on_text, 2);
    });
    EXPECT_LE(threads_named_settled(d.thread_name, 1), 1);
    returns([&] { d.unreg(); });
    mark_unregistered();
    EXPECT_EQ(threads_named_settled(d.thread_name, 0), 0);
    std::lock_guard<std::mutex> lock(probe_.m);
    EXPECT_EQ(probe_.inside, 0);
    EXPECT_EQ(probe_.most_inside, 1);
}

TEST_P(MonitorLifecycleTest, RegisterWaitsForTheCallbackThatUnregistered)
{
    const Driver &d = GetParam();
    probe_.action = 2;
    ASSERT_EQ(d.reg(on_text, 1), 0);
    ASSERT_TRUE(probe_.wait([&] { return probe_.go; }));
    returns([&] {
        d.reg(on_text, 2);
        g_registered_again = true;
        std::lock_guard<std::mutex> lock(g_probe->m);
        g_probe->cv.notify_all();
    });
    {
        std::lock_guard<std::mutex> lock(probe_.m);
        EXPECT_FALSE(probe_.saw_new_registration) << "register returned while the old callback ran";
        EXPECT_EQ(probe_.most_inside, 1) << "two monitors called back at once";
    }
    // The old monitor thread has ended.
    EXPECT_EQ(threads_named_settled(d.thread_name, 1), 1);
    // The new registration delivers.
    int calls;
    {
        std::lock_guard<std::mutex> lock(probe_.m);
        calls = probe_.calls;
    }
    EXPECT_TRUE(probe_.wait([&] { return probe_.calls > calls + 3; }));
}

TEST_P(MonitorLifecycleTest, RegisterAndUnregisterRaceFromTwoThreads)
{
    const Driver &d = GetParam();
    returns(
        [&] {
            std::thread a([&] {
                for (int i = 0; i < 30; ++i)
                    d.reg(on_text, 3);
            });
            std::thread b([&] {
                for (int i = 0; i < 30; ++i)
                    d.unreg();
            });
            a.join();
            b.join();
            d.unreg();
        },
        30000ms);
    mark_unregistered();
    EXPECT_EQ(threads_named_settled(d.thread_name, 0), 0);
    std::lock_guard<std::mutex> lock(probe_.m);
    EXPECT_EQ(probe_.inside, 0);
    EXPECT_EQ(probe_.most_inside <= 1, true);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MonitorLifecycleTest, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<Driver> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
