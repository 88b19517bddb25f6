// SPDX-License-Identifier: MIT
// The send's bounds and the receiver's line cutting while the calling thread
// is hit by 1000 signals a second, none of them restarting what it breaks.
#include <texter/texter.h>

#include "event_wait.h"
#include "signal_storm.h"
#include "smssim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono;
using smssim::Mode;

namespace {

TEST(UnderSignalStorm, SendKeepsItsResultAndItsBounds)
{
    smssim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim.set_trickle_ms(20);
    struct Case {
        Mode mode;
        int result;
        int minMs, maxMs;  // how long the send may take
    } cases[] = {
        {Mode::Normal, 0, 0, 3000},
        {Mode::Trickle, 0, 100, 3000},  // 9 bytes, 20 ms apart
        {Mode::Refuse, -1, 0, 3000},
        {Mode::Silent, -1, 2900, 4500},  // the 3 s gap, not started again
        {Mode::TrickleEndless, -1, 0, 0},  // set below: the 10 s bound
    };
    cases[4].minMs = 9900;
    cases[4].maxMs = 11500;
    size_t requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(smssim::mode_name(c.mode));
        sim.set_mode(c.mode);
        // A byte every second keeps the gap short: only the overall bound ends it.
        sim.set_trickle_ms(c.mode == Mode::TrickleEndless ? 1000 : 20);
        SignalStorm storm;
        ASSERT_TRUE(storm.started());
        const auto start = steady_clock::now();
        EXPECT_EQ(TEXTER_SendSMS(sim.host().c_str(), "13800138000", "Gas leaking!!!"), c.result);
        const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, c.maxMs);
        // The timer asks for a signal a millisecond; under emulation on a loaded machine
        // far fewer arrive (29 in 128 ms was seen under qemu-arm). One in 20 ms still shows
        // that the storm went on through the send.
        if (took > 50) {
            EXPECT_GT(SignalStorm::handled(), took / 20) << "the storm did not reach the send";
        }
        ASSERT_TRUE(sim.wait_sms(++requests, seconds(5)));
    }
}

void record(const char *first, const char *second, const char *third, void *userData)
{
    static_cast<std::vector<std::array<std::string, 3>> *>(userData)->push_back(
        {first, second, third});
}

TEST(UnderSignalStorm, ReceiverCutsTrickledLines)
{
    smssim::Simulator sim;
    ASSERT_TRUE(sim.start());
    std::vector<std::array<std::string, 3>> calls;
    void *handle = TEXTER_RegisterSMSReceiver(sim.host().c_str(), record, &calls);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(sim.wait_receivers(1, seconds(5)));

    std::string stream;
    std::vector<std::array<std::string, 3>> want;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        stream += smssim::incoming_sms_line("1380013800" + n, "2026/12/13 19:00", "text " + n);
        want.push_back({"1380013800" + n, "2026/12/13 19:00", "text " + n});
    }
    {
        SignalStorm storm;
        ASSERT_TRUE(storm.started());
        // Pieces of 1 to 13 bytes, each waited for before the next goes out,
        // so lines are cut across many deliveries while the signals hit.
        size_t at = 0, piece = 1;
        while (at < stream.size()) {
            const size_t n = std::min(piece, stream.size() - at);
            sim.push(stream.substr(at, n));
            at += n;
            piece = piece % 13 + 1;
            const size_t lines =
                size_t(std::count(stream.begin(), stream.begin() + long(at), '\n'));
            ASSERT_TRUE(runEventsUntil([&] { return calls.size() >= lines; }));
        }
        EXPECT_GT(SignalStorm::handled(), 10);
    }
    EXPECT_EQ(calls, want);
    TEXTER_UnregisterSMSReceiver(handle);
}

}  // namespace
