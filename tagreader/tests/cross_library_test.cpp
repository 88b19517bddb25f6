// SPDX-License-Identifier: MIT
// A 125 kHz reader and a gateway registration at once, each callback ending the other
// library's registration. The two libraries know nothing of each other: an unregister called
// directly from each callback would wait for the other callback, which waits for it. The safe
// pattern is that one side hands its unregister to another thread and does not wait for it;
// then both ends are reached, and each library's promise holds: once an unregister made
// outside its own callbacks returned, no callback of that registration runs.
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

#include "gateway_sim.h"
#include "meshlink/meshlink.h"
#include "scene_sync.h"
#include "sim.h"
#include "tagreader/rfid_125K.h"

namespace {

using namespace std::chrono_literals;

// Which side hands its unregister to a helper thread.
enum class Deferred {
    Meshlink,
    Tagreader
};

struct Scene : SceneSync {
    Deferred deferred = Deferred::Meshlink;
    meshlink_handle *handle = nullptr;
    bool card_in = false;  // the 125 kHz callback has begun its part
    bool mesh_in = false;  // the gateway callback has begun its part
    bool card_inside = false;  // a 125 kHz callback runs now
    bool mesh_inside = false;  // a gateway callback runs now
    bool card_unregistered = false;  // crfid_125K_unregister returned
    bool mesh_unregistered = false;  // meshlink_unregister returned
    bool card_inside_at_return = false;
    bool mesh_inside_at_return = false;
    int card_calls_after = 0;  // 125 kHz callbacks begun after its unregister returned
    int mesh_calls_after = 0;  // gateway callbacks begun after its unregister returned
    std::thread helper;
    std::atomic<bool> card_acted{false};
    std::atomic<bool> mesh_acted{false};

    void unregister_card()
    {
        crfid_125K_unregister();
        set([&] {
            card_inside_at_return = card_inside;
            card_unregistered = true;
        });
    }
    void unregister_mesh()
    {
        meshlink_unregister(handle);
        set([&] {
            mesh_inside_at_return = mesh_inside;
            mesh_unregistered = true;
        });
    }
};
Scene *g_scene = nullptr;

void on_card(const char *, uint32_t)
{
    Scene &s = *g_scene;
    s.set([&] {
        if (s.card_unregistered)
            ++s.card_calls_after;
        s.card_inside = true;
    });
    if (!s.card_acted.exchange(true)) {
        s.set([&] { s.card_in = true; });
        s.wait([&] { return s.mesh_in; });
        if (s.deferred == Deferred::Meshlink)
            s.helper = std::thread([&s] { s.unregister_mesh(); });  // not waited for here
        else
            s.unregister_mesh();
    }
    s.set([&] { s.card_inside = false; });
}

void on_addr(void *, uint16_t)
{
    Scene &s = *g_scene;
    s.set([&] {
        if (s.mesh_unregistered)
            ++s.mesh_calls_after;
        s.mesh_inside = true;
    });
    if (!s.mesh_acted.exchange(true)) {
        s.set([&] { s.mesh_in = true; });
        s.wait([&] { return s.card_in; });
        if (s.deferred == Deferred::Tagreader)
            s.helper = std::thread([&s] { s.unregister_card(); });  // not waited for here
        else
            s.unregister_card();
    }
    s.set([&] { s.mesh_inside = false; });
}

class CrossLibraryTest : public ::testing::TestWithParam<Deferred>
{
protected:
    void SetUp() override
    {
        scene_.deferred = GetParam();
        g_scene = &scene_;
        file_ = "/tmp/tagreader-crosslib-" + std::to_string(getpid());
        std::ofstream(file_) << "0123456789";
        reader_sim::Options opt;
        opt.mode = "raw";
        opt.raw_file = file_;
        opt.loop = true;
        opt.pace_ms = 1;
        opt.chunk = 5;
        std::string err;
        card_ = reader_sim::ReaderSim::create(opt, &err);
        ASSERT_TRUE(card_) << err;
        ASSERT_EQ(crfid_125K_set_device(card_->path().c_str()), 0);
        ASSERT_TRUE(gateway_.start("auto", gateway_sim::GatewaySim::default_port, &err)) << err;
    }
    void TearDown() override
    {
        if (scene_.helper.joinable())
            scene_.helper.join();
        crfid_125K_unregister();
        g_scene = nullptr;
        gateway_.stop();
        card_.reset();
        std::remove(file_.c_str());
    }

    // A deadlock cannot be undone: the process ends there.
    template <class Pred>
    void or_deadlock(Pred pred, const char *what)
    {
        if (scene_.wait(pred, 10000ms))
            return;
        ADD_FAILURE() << what << " did not return: deadlock";
        std::fflush(stdout);
        _exit(1);
    }

    Scene scene_;
    std::unique_ptr<reader_sim::ReaderSim> card_;
    gateway_sim::GatewaySim gateway_;
    std::string file_;
};

TEST_P(CrossLibraryTest, UnregisterHandedToAnotherThreadEndsBothAndKeepsTheirPromises)
{
    scene_.handle = meshlink_register(gateway_.host().c_str(), nullptr, nullptr, nullptr, on_addr,
                                      nullptr, nullptr);
    ASSERT_NE(scene_.handle, nullptr);
    ASSERT_TRUE(gateway_.wait_registered(1, 5000ms));
    ASSERT_EQ(crfid_125K_register(on_card, 1), 0);
    ASSERT_EQ(gateway_.send_message(0x85, "0001"), 1);

    or_deadlock([&] { return scene_.card_unregistered && scene_.mesh_unregistered; },
                "the crossed unregisters");
    std::lock_guard<std::mutex> lock(scene_.m);
    EXPECT_FALSE(scene_.card_inside_at_return)
        << "a 125 kHz callback ran after unregister returned";
    EXPECT_FALSE(scene_.mesh_inside_at_return)
        << "a gateway callback ran after unregister returned";
    EXPECT_EQ(scene_.card_calls_after, 0);
    EXPECT_EQ(scene_.mesh_calls_after, 0);
    EXPECT_EQ(crfid_125K_running(), 0);
}

std::string side_name(const ::testing::TestParamInfo<Deferred> &param)
{
    return param.param == Deferred::Meshlink ? "GatewayUnregisterDeferred"
                                             : "ReaderUnregisterDeferred";
}

INSTANTIATE_TEST_SUITE_P(Sides, CrossLibraryTest,
                         ::testing::Values(Deferred::Meshlink, Deferred::Tagreader), side_name);

}  // namespace
