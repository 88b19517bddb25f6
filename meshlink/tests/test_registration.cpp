// SPDX-License-Identifier: MIT
// Registrations against the gateway simulator over loopback TCP.
#include "meshlink/meshlink.h"
#include "registration_p.h"

#include "gateway_sim.h"
#include "loopback/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using gateway_sim::GatewaySim;
using gateway_sim::Handshake;

namespace {

// Upper limit for waits that normally end much sooner. It is longer than the 3 seconds the library
// itself waits for an answer.
constexpr auto kWait = seconds(5);

// One callback call as recorded.
struct Call {
    std::string what;  // "ident", "points", "data", "addr", "closed"
    std::vector<int> ints;  // numeric arguments after user, in order
    std::string bytes;  // the byte area handed over
    bool on_event_thread = false;
};

// Records every callback of one registration.
class Recorder
{
public:
    // caller_ is stored before registering because the event thread may run a callback, which
    // compares against it, before meshlink_register has returned.
    meshlink_handle *reg(const std::string &host)
    {
        caller_ = pthread_self();
        return meshlink_register(host.c_str(), on_ident, on_points, on_data, on_addr, on_closed,
                                 this);
    }

    // n is the total since the recorder was created, not the number of new calls. Returns false if
    // the timeout passes first.
    bool wait_calls(size_t n, milliseconds timeout = kWait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
    }
    // Returns a copy, so a test can index it while the event thread goes on adding calls.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }

    // When set, runs inside every callback (after recording it).
    std::function<void()> inside;

private:
    // The call is recorded and announced before inside runs, so wait_calls can return while the
    // callback is still busy. The mutex is released by then, which lets inside block or unregister
    // while the test thread keeps reading the recorder.
    void add(Call c)
    {
        c.on_event_thread = !pthread_equal(pthread_self(), caller_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(c));
        }
        cv_.notify_all();
        if (inside)
            inside();
    }
    static Recorder *of(void *user) { return static_cast<Recorder *>(user); }
    static void on_ident(void *u, uint16_t addr, uint16_t aux, unsigned char *ident)
    {
        // Copies the 8 identifier bytes during the call, so the record does not depend on how long
        // the pointer stays valid.
        of(u)->add({"ident", {addr, aux}, std::string(reinterpret_cast<char *>(ident), 8)});
    }
    static void on_points(void *u, uint16_t addr, int count, unsigned char *points)
    {
        // A point is three bytes, so a count of 2 copies 6. A count of zero or below copies none,
        // which keeps the conversion to size_t from producing a huge length.
        of(u)->add({"points",
                    {addr, count},
                    std::string(reinterpret_cast<char *>(points),
                                3 * static_cast<size_t>(count > 0 ? count : 0))});
    }
    static void on_data(void *u, uint16_t addr, int d0, int type, int d2, char *data, int len)
    {
        // The first byte is always readable, also for len 0.
        of(u)->add({"data",
                    {addr, d0, type, d2, len, static_cast<unsigned char>(data[0])},
                    std::string(data, static_cast<size_t>(len))});
    }
    static void on_addr(void *u, uint16_t addr) { of(u)->add({"addr", {addr}, ""}); }
    static void on_closed(void *u) { of(u)->add({"closed", {}, ""}); }

    pthread_t caller_{};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
};

// The framework builds a new fixture for each test, so handshake modes, reply settings and
// recorded calls never carry over from one test to the next.
class Registration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim.start("auto", GatewaySim::default_port, &error)) << error;
    }
    GatewaySim sim;
    Recorder rec;
};

// Adds the NUL that ends a message in the stream. It is needed for send_raw and the register
// trailer, which take bytes as they are, and is left off on purpose where a test wants an
// unfinished message.
std::string wire(const std::string &text)
{
    return text + '\0';
}

}  // namespace

TEST(Strerror, Texts)
{
    EXPECT_STREQ(meshlink_strerror(0), "No Error");
    EXPECT_STREQ(meshlink_strerror(1), "Connect Error");
    EXPECT_STREQ(meshlink_strerror(2), "Connect Timeout");
    EXPECT_STREQ(meshlink_strerror(3), "Unknown error!");
    EXPECT_STREQ(meshlink_strerror(-1), "Unknown error!");
    // A null handle is refused with -1 rather than treated as already unregistered.
    EXPECT_EQ(meshlink_unregister(nullptr), -1);
}

TEST_F(Registration, HandshakeAnswersThatFail)
{
    // Each answer that is not a status gives no handle and leaves nothing open.
    for (Handshake mode : {Handshake::wrong_type, Handshake::close, Handshake::malformed}) {
        sim.set_handshake(mode);
        EXPECT_EQ(rec.reg(sim.host()), nullptr) << gateway_sim::handshake_name(mode);
        // Waiting for zero connections proves that the failed call closed its socket; it also
        // gives the next mode a clean start.
        EXPECT_TRUE(sim.wait_connections(0, kWait)) << gateway_sim::handshake_name(mode);
    }
    // on_closed belongs to registrations that succeeded, so a failed one must not call it either.
    EXPECT_EQ(rec.count(), 0u);
}

TEST_F(Registration, SilentDaemonFailsAfterTheReplyTimeout)
{
    sim.set_handshake(Handshake::silent);
    const auto start = steady_clock::now();
    EXPECT_EQ(rec.reg(sim.host()), nullptr);
    const auto took = steady_clock::now() - start;
    // The reply timeout is 3 seconds. The lower limit leaves 100 ms for timer inaccuracy, the
    // upper one leaves room for a slow machine.
    EXPECT_GE(took, milliseconds(2900));
    EXPECT_LT(took, milliseconds(6000));
    EXPECT_TRUE(sim.wait_connections(0, kWait));
}

TEST_F(Registration, NoDaemonFailsAtOnce)
{
    const std::string host = sim.host();
    sim.stop();
    const auto start = steady_clock::now();
    EXPECT_EQ(rec.reg(host), nullptr);
    // The limit lies below the 3-second reply timeout, so a refused connection that was still
    // waited out would fail here.
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
}

TEST_F(Registration, AnyStatusCodeRegisters)
{
    // The code inside the status answer does not matter: only the type of the answer decides
    // whether a handle is returned.
    sim.set_register_status(0x01);
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    gateway_sim::Received r;
    ASSERT_TRUE(sim.wait_message(0x02, kWait, &r));
    EXPECT_EQ(r.text, "$WC:02:");
    EXPECT_EQ(meshlink_unregister(h), 0);
}

TEST_F(Registration, FailsWhenTheEventThreadCannotStart)
{
    // With this flag set the connection and handshake can succeed but no thread will serve them.
    // Register must then undo its work: null is returned and the connection is closed.
    meshlink::fail_next_thread_start = true;
    EXPECT_EQ(rec.reg(sim.host()), nullptr);
    EXPECT_TRUE(sim.wait_connections(0, kWait));
}

TEST_F(Registration, DispatchesEveryEventType)
{
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    // Events are sent only once the simulator counts the client as registered, so that they have a
    // receiver.
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    struct Case {
        uint32_t type;
        const char *payload;
        Call expected;
    } cases[] = {
        {0x84, "0003:01:06:00:01", {"data", {3, 1, 6, 0, 1, 1}, "\x01"}},
        {0x84, "0003:01:06:00:", {"data", {3, 1, 6, 0, 0, 0}, ""}},
        {0x84, "1234:FF:09:7E:0102AB", {"data", {0x1234, 255, 9, 0x7E, 3, 1}, "\x01\x02\xAB"}},
        {0x83,
         "0005:02:01:06:00:02:09:00",
         {"points", {5, 2}, std::string("\x01\x06\x00\x02\x09\x00", 6)}},
        {0x82, "0005:0000:0102030405060708", {"ident", {5, 0}, "\x01\x02\x03\x04\x05\x06\x07\x08"}},
        {0x82, "0006:00A0", {"ident", {6, 0xA0}, std::string(8, '\0')}},
        {0x85, "0005", {"addr", {5}, ""}},
    };
    // Messages without a callback of their own are read and dropped.
    sim.send_message(0x80, "00");
    sim.send_message(0x81, "0001:0000:0102030405060708:00:");
    sim.send_message(0x86, "1\n0001:0000:0102030405060708:00:");
    sim.send_message(0x7F, "");
    sim.send_message(0x99, "x");
    for (const Case &c : cases)
        sim.send_message(c.type, c.payload);
    ASSERT_TRUE(rec.wait_calls(std::size(cases)));
    const auto calls = rec.calls();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(calls[i].what, cases[i].expected.what) << cases[i].payload;
        EXPECT_EQ(calls[i].ints, cases[i].expected.ints) << cases[i].payload;
        EXPECT_EQ(calls[i].bytes, cases[i].expected.bytes) << cases[i].payload;
        EXPECT_TRUE(calls[i].on_event_thread);
    }
    EXPECT_EQ(meshlink_unregister(h), 0);
    // The count is unchanged after unregistering, so ending a registration ourselves does not call
    // on_closed.
    EXPECT_EQ(rec.count(), std::size(cases));
}

TEST_F(Registration, EventsInTheHandshakeReadAreDeliveredAtOnce)
{
    // The trailer follows the register answer, so both events may be read together with it.
    // Nothing else is sent afterwards: an event thread that waited for the socket before looking
    // at text already read would leave them undelivered.
    sim.set_register_trailer(wire("$WC:84:0002:01:09:00:01") + wire("$WC:85:0003"));
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(rec.wait_calls(2));
    const auto calls = rec.calls();
    EXPECT_EQ(calls[0].what, "data");
    EXPECT_EQ(calls[1].what, "addr");
    EXPECT_EQ(meshlink_unregister(h), 0);
}

TEST_F(Registration, NullCallbacksDropTheirEvents)
{
    Recorder only_data;
    // The user pointer is null here and the data callback writes through it, so this test must not
    // send a 0x84 message. It sends just the types whose callbacks are null.
    meshlink_handle *h = meshlink_register(
        sim.host().c_str(), nullptr, nullptr,
        [](void *u, uint16_t a, int, int, int, char *, int) {
            static_cast<std::atomic<int> *>(u)->store(a);
        },
        nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    sim.send_message(0x82, "0005:0000:0102030405060708");
    sim.send_message(0x83, "0005:01:01:06:00");
    sim.send_message(0x85, "0005");
    sim.close_clients();
    ASSERT_TRUE(sim.wait_connections(0, kWait));
    EXPECT_EQ(meshlink_unregister(h), 0);  // no on_closed set: nothing to call
}

TEST_F(Registration, BackToBackAndSplitEventsAllArriveInOrder)
{
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    // Three events in one write: none may be lost.
    sim.send_raw(wire("$WC:85:0001") + wire("$WC:85:0002") + wire("$WC:85:0003"));
    // One event in two writes, the second a moment later.
    sim.send_raw("$WC:84:0004:01:0");
    // The pauses make it likely that the pieces arrive in separate reads. The second piece ends
    // one message and begins the next: "0" + "9:00:01" completes the data event, "00" + "05" the
    // address event.
    std::this_thread::sleep_for(milliseconds(50));
    sim.send_raw(wire("9:00:01") + "$WC:85:00");
    std::this_thread::sleep_for(milliseconds(50));
    sim.send_raw(wire("05"));
    ASSERT_TRUE(rec.wait_calls(5));
    const auto calls = rec.calls();
    EXPECT_EQ(calls[0].ints, std::vector<int>{1});
    EXPECT_EQ(calls[1].ints, std::vector<int>{2});
    EXPECT_EQ(calls[2].ints, std::vector<int>{3});
    // The extra parentheses keep the macro from taking the commas of the list as argument
    // separators.
    EXPECT_EQ(calls[3].ints, (std::vector<int>{4, 1, 9, 0, 1, 1}));
    EXPECT_EQ(calls[4].ints, std::vector<int>{5});
    EXPECT_EQ(meshlink_unregister(h), 0);
}

TEST_F(Registration, SilenceMidMessageDropsOnlyThatMessage)
{
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    const auto start = steady_clock::now();
    sim.send_raw("$WC:85:00");  // its rest never comes
    // The next event is sent while the partial one is still waiting. When it
    // is glued to the partial text it decodes as one event of the wrong
    // address; after the 3 s the partial text is gone and the event is whole.
    std::this_thread::sleep_for(milliseconds(4000));
    sim.send_raw(wire("$WC:85:0007"));
    ASSERT_TRUE(rec.wait_calls(1));
    EXPECT_GE(steady_clock::now() - start, milliseconds(3000));
    EXPECT_EQ(rec.calls()[0].ints, std::vector<int>{7});
    EXPECT_EQ(meshlink_unregister(h), 0);
    // The dropped text causes no callback of its own, neither an event nor on_closed, and the
    // registration stays usable.
    EXPECT_EQ(rec.count(), 1u);
}

TEST_F(Registration, DaemonCloseCallsOnClosedOnce)
{
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    sim.send_message(0x85, "0001");
    sim.close_clients();
    ASSERT_TRUE(rec.wait_calls(2));
    ASSERT_TRUE(sim.wait_connections(0, kWait));
    // Clearing after the connection is gone removes the register message from the record. Anything
    // counted at the end must then have been sent by meshlink_unregister.
    sim.clear_received();
    // The handle stays valid after on_closed and still has to be unregistered to release it.
    EXPECT_EQ(meshlink_unregister(h), 0);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].what, "closed");
    EXPECT_TRUE(calls[1].on_event_thread);
    EXPECT_EQ(sim.received_count(), 0u);  // no good-bye on a closed connection
}

TEST_F(Registration, BadInputEndsTheRegistration)
{
    const std::string too_long(meshlink::max_message_size + 10, 'x');
    // A wrong prefix, a message without a colon after the prefix, and text that passes the size
    // bound before any NUL arrives.
    const std::string inputs[] = {
        wire("$WD:84:0001:01:09:00:01"),
        wire("$WC84"),
        too_long,
    };
    for (const std::string &bad : inputs) {
        Recorder r;
        meshlink_handle *h = r.reg(sim.host());
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(sim.wait_registered(1, kWait));
        // The bad input sits between two good events. The first must still be delivered and the
        // second must not, so the expected calls are one "addr" and then "closed".
        sim.send_raw(wire("$WC:85:0001") + bad + wire("$WC:85:0002"));
        // Prints just the start of the input, since the overlong one is more than 64 KiB.
        ASSERT_TRUE(r.wait_calls(2)) << bad.substr(0, 20);
        ASSERT_TRUE(sim.wait_connections(0, kWait));
        EXPECT_EQ(meshlink_unregister(h), 0);
        const auto calls = r.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].what, "addr");
        EXPECT_EQ(calls[1].what, "closed");
    }
}

TEST_F(Registration, UnregisterAtOnceSaysGoodbye)
{
    // There is deliberately no wait between register and unregister, so the event thread may have
    // barely started when it is told to stop. Repeating the round gives different timings a
    // chance.
    for (int i = 0; i < 20; ++i) {
        sim.clear_received();
        meshlink_handle *h = rec.reg(sim.host());
        ASSERT_NE(h, nullptr);
        const auto start = steady_clock::now();
        EXPECT_EQ(meshlink_unregister(h), 0);
        // Well below the 3-second limit for the answer, so a missed wake-up or a lost answer would
        // show here as a slow return.
        EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
        ASSERT_TRUE(sim.wait_received(2, kWait));
        const auto got = sim.received();
        EXPECT_EQ(got[0].text, "$WC:02:");
        EXPECT_EQ(got[1].text, "$WC:03:");
        ASSERT_TRUE(sim.wait_connections(0, kWait));
    }
    EXPECT_EQ(rec.count(), 0u);
}

TEST_F(Registration, UnregisterWaitsAtMostThreeSecondsForTheAnswer)
{
    sim.set_answer_unregister(false);
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    const auto start = steady_clock::now();
    // A missing answer is not an error for the caller: after the wait the connection is closed and
    // the result is still 0.
    EXPECT_EQ(meshlink_unregister(h), 0);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(2900));
    EXPECT_LT(took, milliseconds(6000));
    EXPECT_TRUE(sim.wait_message(0x03, kWait));
    EXPECT_TRUE(sim.wait_connections(0, kWait));
    EXPECT_EQ(rec.count(), 0u);  // no on_closed for an end we caused
}

TEST_F(Registration, UnregisterWaitsForTheRunningCallback)
{
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    rec.inside = [&] {
        // Only the first callback blocks. If the second event is delivered too, it must pass
        // straight through, because setting the promise twice would throw.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    sim.send_message(0x85, "0001");
    entered.get_future().wait();
    sim.send_message(0x85, "0002");  // must not be delivered after unregister

    // Runs on its own thread because the call is expected to block. Still being unfinished after
    // 200 ms shows that it waits for the callback held above.
    auto done = std::async(std::launch::async, [h] { return meshlink_unregister(h); });
    EXPECT_EQ(done.wait_for(milliseconds(200)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    const size_t after = rec.count();
    // Once the first callback is released, the event thread may or may not handle the second event
    // before it sees the stop request, so both counts are accepted.
    EXPECT_GE(after, 1u);
    EXPECT_LE(after, 2u);
}

TEST_F(Registration, UnregisterFromItsOwnCallbackIsRefused)
{
    // Starts at 1, a value that neither success (0) nor refusal (-1) would leave, so a callback
    // that never stored its result is noticed.
    std::atomic<int> result{1};
    std::atomic<meshlink_handle *> self{nullptr};
    rec.inside = [&] { result = meshlink_unregister(self.load()); };
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    // The handle must be stored before the event is sent, since the callback reads it from self.
    self = h;
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    sim.send_message(0x85, "0001");
    ASSERT_TRUE(rec.wait_calls(1));
    ASSERT_TRUE(sim.wait_received(1, kWait));
    // wait_calls may return before the callback has stored its result. This call, made from the
    // test thread, waits for the running callback, so result is final when it is read. It also
    // shows that the refused attempt left the handle usable.
    EXPECT_EQ(meshlink_unregister(h), 0);
    EXPECT_EQ(result.load(), -1);
}

TEST_F(Registration, UrgentDataEndsTheRegistration)
{
    meshlink_handle *h = rec.reg(sim.host());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.wait_registered(1, kWait));
    sim.send_message(0x85, "0001");
    ASSERT_TRUE(rec.wait_calls(1));
    // Capturing starts before the urgent byte is sent and is read after the connection has closed,
    // so the message written by the event thread falls in between. rfind with position 0 tests
    // that the output starts with the given text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim.send_urgent(), 1);
    ASSERT_TRUE(rec.wait_calls(2));
    ASSERT_TRUE(sim.wait_connections(0, kWait));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("some error happens: ", 0), 0u);
    sim.clear_received();
    EXPECT_EQ(meshlink_unregister(h), 0);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].what, "closed");
    EXPECT_EQ(sim.received_count(), 0u);  // ended by the daemon's side: no good-bye
}

namespace {

// Waits until every handle is released (an orphaned one by its own thread).
bool all_released()
{
    const auto until = steady_clock::now() + kWait;
    while (meshlink::live_handles.load() != 0) {
        if (steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

}  // namespace

TEST_F(Registration, TwoCallbacksUnregisteringEachOtherAtOnce)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Recorder a, b;
        std::atomic<meshlink_handle *> ha{nullptr}, hb{nullptr};
        std::atomic<int> ra{1}, rb{1};
        std::mutex m;
        std::condition_variable cv;
        int inside = 0, done = 0;
        // Both callbacks are running before either unregisters the other.
        auto meet_then = [&](std::atomic<meshlink_handle *> &other, std::atomic<int> &result) {
            {
                std::unique_lock<std::mutex> lock(m);
                ++inside;
                cv.notify_all();
                cv.wait_for(lock, kWait, [&] { return inside == 2; });
            }
            result = meshlink_unregister(other.load());
            std::lock_guard<std::mutex> lock(m);
            ++done;
            cv.notify_all();
        };
        a.inside = [&] { meet_then(hb, ra); };
        b.inside = [&] { meet_then(ha, rb); };
        // Both handles are stored before the single event is sent. It goes to both registrations,
        // and each callback finds the other's handle in place.
        ha = a.reg(sim.host());
        hb = b.reg(sim.host());
        ASSERT_NE(ha.load(), nullptr);
        ASSERT_NE(hb.load(), nullptr);
        ASSERT_TRUE(sim.wait_registered(2, kWait));
        sim.send_message(0x85, "0001");
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return done == 2; }));
        }
        EXPECT_EQ(ra.load(), 0);
        EXPECT_EQ(rb.load(), 0);
        // Both said good-bye and closed; both handles are released.
        EXPECT_TRUE(sim.wait_connections(0, kWait));
        // The recorders, mutex and lambdas are locals of this round and are used by the event
        // threads, so those threads have to be finished with them before the round ends.
        EXPECT_TRUE(all_released());
        EXPECT_EQ(a.count(), 1u);
        EXPECT_EQ(b.count(), 1u);
    }
}

TEST_F(Registration, CallbackUnregistersAnotherRegistration)
{
    // B is idle, busy in a callback, or already ended by the daemon.
    for (const char *state : {"idle", "busy", "ended"}) {
        SCOPED_TRACE(state);
        Recorder a, b;
        std::atomic<meshlink_handle *> hb{nullptr};
        std::promise<int> result;
        std::promise<void> b_entered;
        std::promise<void> b_release;
        std::shared_future<void> b_released = b_release.get_future().share();
        // The promise can be set only once, so A must receive exactly one event. In the busy case
        // "0001" is sent before A registers, which leaves "0002" as A's only event.
        a.inside = [&] { result.set_value(meshlink_unregister(hb.load())); };
        if (std::string(state) == "busy")
            b.inside = [&] {
                b_entered.set_value();
                b_released.wait();
            };
        hb = b.reg(sim.host());
        ASSERT_NE(hb.load(), nullptr);
        ASSERT_TRUE(sim.wait_registered(1, kWait));
        if (std::string(state) == "busy") {
            sim.send_message(0x85, "0001");
            b_entered.get_future().wait();
        } else if (std::string(state) == "ended") {
            sim.close_clients();
            ASSERT_TRUE(b.wait_calls(1));  // on_closed
            ASSERT_TRUE(sim.wait_connections(0, kWait));
        }
        meshlink_handle *ha = a.reg(sim.host());
        ASSERT_NE(ha, nullptr);
        // An ended B no longer counts as registered, so just A is expected then; otherwise both
        // are.
        ASSERT_TRUE(sim.wait_registered(std::string(state) == "ended" ? 1 : 2, kWait));
        sim.clear_received();
        sim.send_message(0x85, "0002");
        auto returned = result.get_future();
        // It returns at once, even while B's callback still runs.
        ASSERT_EQ(returned.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(returned.get(), 0);
        // Taken before B's callback is released, so any callback B starts afterwards raises the
        // count above this value.
        const size_t b_calls = b.count();
        if (std::string(state) == "busy")
            b_release.set_value();
        // A busy B can leave only after its callback has returned, so the release above has to
        // come before this wait.
        ASSERT_TRUE(sim.wait_registered(1, kWait));  // only A is left
        EXPECT_EQ(meshlink_unregister(ha), 0);
        EXPECT_TRUE(sim.wait_connections(0, kWait));
        EXPECT_TRUE(all_released());
        // B runs no callback for anything after the call returned. An idle B may
        // already have read "0002", the event A's callback reacts to, and be
        // entering its callback for it: that one may still run.
        const size_t in_flight = std::string(state) == "idle" ? 1 : 0;
        EXPECT_LE(b.count(), b_calls + in_flight);
        EXPECT_EQ(a.count(), 1u);
    }
}

TEST_F(Registration, SeveralRegistrationsAtOnce)
{
    constexpr int n = 4;
    Recorder recs[n];
    meshlink_handle *hs[n];
    for (int i = 0; i < n; ++i) {
        hs[i] = recs[i].reg(sim.host());
        ASSERT_NE(hs[i], nullptr);
    }
    ASSERT_TRUE(sim.wait_registered(n, kWait));
    sim.send_data(0x0002, 1, 9, 0, {1});
    sim.send_data(0x0003, 1, 6, 0, {0});
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(recs[i].wait_calls(2));
        // The last two numbers are the length and the first data byte: {2, 1, 9, 0, 1, 1} is
        // address 2 with one byte of value 1.
        EXPECT_EQ(recs[i].calls()[0].ints, (std::vector<int>{2, 1, 9, 0, 1, 1}));
        EXPECT_EQ(recs[i].calls()[1].ints, (std::vector<int>{3, 1, 6, 0, 1, 0}));
    }
    // Ending one leaves the others running.
    EXPECT_EQ(meshlink_unregister(hs[0]), 0);
    // The ended registration has to be gone before the next event is sent; its recorder must stay
    // at two calls.
    ASSERT_TRUE(sim.wait_registered(n - 1, kWait));
    sim.send_message(0x85, "0009");
    for (int i = 1; i < n; ++i) {
        ASSERT_TRUE(recs[i].wait_calls(3));
        EXPECT_EQ(meshlink_unregister(hs[i]), 0);
    }
    EXPECT_EQ(recs[0].count(), 2u);
}

TEST(DefaultHost, NullAndEmptyHostMean127001)
{
    GatewaySim sim;
    std::string error;
    if (!sim.start("127.0.0.1", GatewaySim::default_port, &error))
        GTEST_SKIP() << "127.0.0.1:17239 is taken (a gateway daemon runs here?): " << error;
    // The cast gives both list entries the same pointer type, which the loop needs to deduce its
    // list.
    for (const char *host : {static_cast<const char *>(nullptr), ""}) {
        meshlink_handle *h =
            meshlink_register(host, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(meshlink_unregister(h), 0);
    }
    // Two rounds with one register and one unregister message each make 4, which proves that both
    // calls reached this simulator.
    EXPECT_TRUE(sim.wait_received(4, kWait));
}
