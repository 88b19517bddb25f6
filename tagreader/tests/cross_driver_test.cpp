// SPDX-License-Identifier: MIT
// Two streaming drivers at once (125 kHz reader and scan gun, each on its own simulated line)
// whose callbacks unregister each other's driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "scene_sync.h"
#include "sim.h"
#include "tagreader/rfid_125K.h"
#include "tagreader/rfid_scan_gun.h"
#include "thread_count.h"

namespace {

using namespace std::chrono_literals;

// What the two callbacks do and saw; each acts on its first call only.
struct Scene : SceneSync {
    Scene() { default_bound = 3000ms; }
    bool card_in = false;  // the 125 kHz callback has begun
    bool gun_in = false;  // the scan-gun callback has begun
    bool gun_inside = false;  // the scan-gun callback still runs
    bool gun_stopped = false;  // the scan-gun callback unregistered its own driver
    bool card_calling = false;  // the 125 kHz callback is about to unregister the scan gun
    bool card_done = false;
    bool gun_done = false;
    bool gun_inside_at_return = false;
    std::atomic<bool> card_acted{false};
    std::atomic<bool> gun_acted{false};
};
Scene *g_scene = nullptr;

class CrossDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_scene = &scene_;
        card_ = raw_reader("card");
        gun_ = raw_reader("gun");
        ASSERT_TRUE(card_ && gun_);
        ASSERT_EQ(crfid_125K_set_device(card_->path().c_str()), 0);
        ASSERT_EQ(crfid_scan_gun_set_device(gun_->path().c_str()), 0);
    }
    void TearDown() override
    {
        bounded([] {
            crfid_125K_unregister();
            crfid_scan_gun_unregister();
        });
        // Both threads are gone soon after (one may end itself after its unregister returned).
        EXPECT_EQ(threads_named_settled("rfid125k", 0), 0);
        EXPECT_EQ(threads_named_settled("scangun", 0), 0);
        g_scene = nullptr;
        card_.reset();
        gun_.reset();
        for (const std::string &f : files_)
            std::remove(f.c_str());
    }

    // A reader that streams without pause.
    std::unique_ptr<reader_sim::ReaderSim> raw_reader(const char *name)
    {
        const std::string file = "/tmp/tagreader-cross-" + std::to_string(getpid()) + "-" + name;
        std::ofstream(file) << "0123456789";
        files_.push_back(file);
        reader_sim::Options opt;
        opt.mode = "raw";
        opt.raw_file = file;
        opt.loop = true;
        opt.pace_ms = 1;
        opt.chunk = 5;
        std::string err;
        auto sim = reader_sim::ReaderSim::create(opt, &err);
        EXPECT_TRUE(sim) << err;
        return sim;
    }

    // Waits until pred holds; a deadlock cannot be undone, so the process ends there.
    template <class Pred>
    void or_deadlock(Pred pred, const char *what)
    {
        if (scene_.wait(pred, 5000ms))
            return;
        ADD_FAILURE() << what << " did not return: deadlock";
        std::fflush(stdout);
        _exit(1);
    }
    static void bounded(void (*f)())
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([f, done] {
            f();
            *done = true;
        });
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!*done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        if (!*done) {
            ADD_FAILURE() << "unregister did not return: deadlock";
            std::fflush(stdout);
            _exit(1);
        }
        t.join();
    }

    Scene scene_;
    std::unique_ptr<reader_sim::ReaderSim> card_, gun_;
    std::vector<std::string> files_;
};

// Each callback, once both run, unregisters the other driver.
void card_unregisters_gun(const char *, uint32_t)
{
    Scene &s = *g_scene;
    if (s.card_acted.exchange(true))
        return;
    s.set([&] { s.card_in = true; });
    s.wait([&] { return s.gun_in; });
    crfid_scan_gun_unregister();
    s.set([&] { s.card_done = true; });
}
void gun_unregisters_card(const char *, uint32_t)
{
    Scene &s = *g_scene;
    if (s.gun_acted.exchange(true))
        return;
    s.set([&] { s.gun_in = true; });
    s.wait([&] { return s.card_in; });
    crfid_125K_unregister();
    s.set([&] { s.gun_done = true; });
}

TEST_F(CrossDriverTest, CallbacksUnregisteringEachOthersDriverBothReturn)
{
    ASSERT_EQ(crfid_125K_register(card_unregisters_gun, 1), 0);
    ASSERT_EQ(crfid_scan_gun_register(gun_unregisters_card, 2), 0);
    or_deadlock([&] { return scene_.card_done && scene_.gun_done; }, "the crossed unregisters");
    EXPECT_EQ(crfid_125K_running(), 0);
    EXPECT_EQ(crfid_scan_gun_running(), 0);
}

// The scan-gun callback ends its own registration and goes on working; the 125 kHz callback
// then ends its own and the scan gun's: that call must wait for the scan-gun callback.
void gun_stops_itself_and_works_on(const char *, uint32_t)
{
    Scene &s = *g_scene;
    if (s.gun_acted.exchange(true))
        return;
    s.set([&] { s.gun_inside = true; });
    crfid_scan_gun_unregister();
    s.set([&] { s.gun_stopped = true; });
    s.wait([&] { return s.card_calling; });
    std::this_thread::sleep_for(200ms);  // work that outlasts the other unregister's start
    s.set([&] { s.gun_inside = false; });
}
void card_stops_itself_then_the_gun(const char *, uint32_t)
{
    Scene &s = *g_scene;
    if (!s.wait([&] { return s.gun_stopped; }, 0ms) || s.card_acted.exchange(true))
        return;
    crfid_125K_unregister();
    s.set([&] { s.card_calling = true; });
    crfid_scan_gun_unregister();
    s.set([&] {
        s.gun_inside_at_return = s.gun_inside;
        s.card_done = true;
    });
}

TEST_F(CrossDriverTest, UnregisterFromAnotherDriversCallbackWaitsForTheCallback)
{
    ASSERT_EQ(crfid_125K_register(card_stops_itself_then_the_gun, 1), 0);
    ASSERT_EQ(crfid_scan_gun_register(gun_stops_itself_and_works_on, 2), 0);
    or_deadlock([&] { return scene_.card_done; }, "the unregisters");
    std::lock_guard<std::mutex> lock(scene_.m);
    EXPECT_FALSE(scene_.gun_inside_at_return) << "a callback ran after unregister returned";
}

}  // namespace
