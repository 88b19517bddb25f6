// SPDX-License-Identifier: MIT
// Every blocking call keeps one overall deadline: against a daemon that
// trickles bytes that never end a message, and under a storm of signals
// that interrupt every wait.
#include "meshlink/meshlink.h"

#include "gateway_sim.h"
#include "raw_peer.h"
#include "signal_storm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using gateway_sim::GatewaySim;
using meshlink_test::RawPeer;
using meshlink_test::SignalStorm;
using meshlink_test::wire;

namespace {

// The 3 s bounds, with room for a loaded machine on the upper side.
constexpr auto kBound = milliseconds(3000);
constexpr auto kSlack = milliseconds(1500);

template <typename F>
milliseconds timed(F &&f)
{
    const auto start = steady_clock::now();
    f();
    return duration_cast<milliseconds>(steady_clock::now() - start);
}

// Every query and control call, as a call that says whether it failed.
struct Query {
    const char *name;
    std::function<bool(const char *)> failed;
};

const std::vector<Query> &queries()
{
    static const unsigned char one = 1;
    static const std::vector<Query> q = {
        {"getNode_byAddr", [](const char *h) { return meshlink_getNode_byAddr(h, 1) == nullptr; }},
        {"getNode_byType",
         [](const char *h) { return meshlink_getNode_byType(h, 6, 0) == nullptr; }},
        {"getAllNode",
         [](const char *h) {
             meshlink_node *list = nullptr;
             return meshlink_getAllNode(h, &list) == -1;
         }},
        {"sendNode_byPoint",
         [](const char *h) { return meshlink_sendNode_byPoint(h, 1, 1, &one, 1) == -1; }},
        {"sendNode_byType",
         [](const char *h) { return meshlink_sendNode_byType(h, 6, 0, &one, 1) == -1; }},
        {"getNodeData_byPoint",
         [](const char *h) { return meshlink_getNodeData_byPoint(h, 3, 1, nullptr) == -1; }},
        {"getNodeData_byType",
         [](const char *h) { return meshlink_getNodeData_byType(h, 6, 0, nullptr) == -1; }},
    };
    return q;
}

// Runs every query at once, each against its own peer, and checks that each
// fails within the reply bound.
void every_query_fails_in_time(RawPeer::Mode mode)
{
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (size_t i = 0; i < queries().size(); ++i) {
        peers.push_back(std::make_unique<RawPeer>(mode));
        ASSERT_TRUE(peers.back()->ok());
    }
    std::vector<int> failed(
        queries().size());  // not vector<bool>: each thread writes its own element
    std::vector<milliseconds> took(queries().size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < queries().size(); ++i)
        threads.emplace_back([&, i] {
            took[i] = timed([&] { failed[i] = queries()[i].failed(peers[i]->host().c_str()); });
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < queries().size(); ++i) {
        SCOPED_TRACE(queries()[i].name);
        EXPECT_TRUE(failed[i]);
        EXPECT_GE(took[i].count(), (kBound - milliseconds(100)).count());
        EXPECT_LT(took[i].count(), (kBound + kSlack).count());
    }
}

void register_fails_in_time(RawPeer &peer)
{
    ASSERT_TRUE(peer.ok());
    meshlink_handle *h = nullptr;
    const milliseconds took = timed([&] {
        h = meshlink_register(peer.host().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
    });
    EXPECT_EQ(h, nullptr);
    EXPECT_GE(took.count(), (kBound - milliseconds(100)).count());
    EXPECT_LT(took.count(), (kBound + kSlack).count());
    EXPECT_EQ(peer.finished(1).size(), 1u);
}

void unregister_returns_in_time(RawPeer &peer)
{
    ASSERT_TRUE(peer.ok());
    meshlink_handle *h = meshlink_register(peer.host().c_str(), nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    int result = 1;
    const milliseconds took = timed([&] { result = meshlink_unregister(h); });
    EXPECT_EQ(result, 0);
    EXPECT_LT(took.count(), (kBound + kSlack).count());
    const auto sent = peer.finished(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], wire("$WC:02:") + wire("$WC:03:"));
}

// Data events as a registration's callback sees them.
struct DataLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> events;  // addr, node type

    static void on_data(void *user, uint16_t addr, int, int type, int, char *, int)
    {
        auto *log = static_cast<DataLog *>(user);
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->events.emplace_back(addr, type);
        }
        log->cv.notify_all();
    }
    bool wait(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, seconds(10), [&] { return events.size() >= n; });
    }
};

}  // namespace

// ---- A daemon that trickles bytes that never end a message --------------------

TEST(TricklingDaemon, RegisterGivesUpAfterThreeSecondsInAll)
{
    RawPeer peer(RawPeer::Mode::trickle);
    register_fails_in_time(peer);
}

TEST(TricklingDaemon, UnregisterGivesUpAfterThreeSecondsInAll)
{
    RawPeer peer(RawPeer::Mode::trickle, wire("$WC:80:00"), 2);  // trickles from the good-bye on
    unregister_returns_in_time(peer);
}

TEST(TricklingDaemon, EveryQueryGivesUpAfterThreeSecondsInAll)
{
    every_query_fails_in_time(RawPeer::Mode::trickle);
}

// ---- A storm of signals without SA_RESTART ----------------------------------------

TEST(SignalStormBounds, RegisterKeepsItsBound)
{
    SignalStorm storm;
    RawPeer peer(RawPeer::Mode::silent);
    register_fails_in_time(peer);
}

TEST(SignalStormBounds, UnregisterKeepsItsBound)
{
    SignalStorm storm;
    RawPeer peer(RawPeer::Mode::reply, wire("$WC:80:00"));  // the good-bye goes unanswered
    unregister_returns_in_time(peer);
}

TEST(SignalStormBounds, EveryQueryKeepsItsBound)
{
    SignalStorm storm;
    every_query_fails_in_time(RawPeer::Mode::silent);
}

TEST(SignalStormBounds, APartialEventIsDroppedAndNeverGluedToTheNext)
{
    GatewaySim sim;
    std::string error;
    ASSERT_TRUE(sim.start("auto", GatewaySim::default_port, &error)) << error;
    DataLog log;
    meshlink_handle *h = meshlink_register(sim.host().c_str(), nullptr, nullptr, &DataLog::on_data,
                                           nullptr, nullptr, &log);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, seconds(5)));
    {
        SignalStorm storm;
        const long before = SignalStorm::handled();
        // A presence report of node 0002 whose rest never comes, then, after
        // its 3 s, a whole gas report of node 0003.
        sim.send_raw("$WC:84:0002:01:09:00:");
        std::this_thread::sleep_for(kBound + milliseconds(700));
        sim.send_data(0x0003, 1, 6, 0, {1});
        ASSERT_TRUE(log.wait(1));
        // Many events in a row arrive whole and for their own node.
        for (int i = 0; i < 200; ++i)
            sim.send_data(static_cast<uint16_t>(0x100 + i), 1, 9, 0, {static_cast<uint8_t>(i)});
        ASSERT_TRUE(log.wait(201));
        EXPECT_GT(SignalStorm::handled() - before, 1000);
    }
    EXPECT_EQ(meshlink_unregister(h), 0);
    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_EQ(log.events.size(), 201u);
    EXPECT_EQ(log.events[0], std::make_pair(3, 6));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(log.events[static_cast<size_t>(i) + 1], std::make_pair(0x100 + i, 9));
}
