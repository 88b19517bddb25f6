// SPDX-License-Identifier: MIT
// Receivers: incoming SMS through a real connection and the Qt event loop.
#include <texter/texter.h>

#include "event_wait.h"
#include "smssim/simulator.h"

#include <QtCore/QPointer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono;
using Fields = std::array<std::string, 3>;

namespace {

// Pushes raw bytes from a simulated daemon through a loopback connection and compares the
// callbacks that a receiver makes with the fields expected. record() appends each callback to the
// Received passed as userData, so a test reads the outcome from there. Callbacks come while the
// event loop runs, which is why the tests wait in runEventsUntil() instead of checking right after
// a push. The simulator has to be started before a receiver registers, and has to have counted the
// receiver before bytes are pushed.
struct Received {
    std::vector<Fields> calls;
    std::vector<void *> users;
};

void record(const char *first, const char *second, const char *third, void *userData)
{
    // The fields are copied into std::string here, so the record stays valid whatever happens to
    // the callback's buffers afterwards.
    auto *r = static_cast<Received *>(userData);
    r->calls.push_back({first, second, third});
    // Kept so that a test can check that the pointer given at registration comes back unchanged.
    r->users.push_back(userData);
}

class ReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << "no loopback address free";
        // If an assertion here fails, TearDown still runs, with handle null unless registration
        // succeeded; unregistering null is allowed.
        handle = TEXTER_RegisterSMSReceiver(sim.host().c_str(), record, &received);
        ASSERT_NE(handle, nullptr);
        // Registration returning does not mean that the simulator has counted the connection yet;
        // a push before that could miss the receiver.
        ASSERT_TRUE(sim.wait_receivers(1, seconds(5)));
    }
    void TearDown() override { TEXTER_UnregisterSMSReceiver(handle); }

    // Relies on the opaque handle being a QObject that has the socket among its children; the
    // result is null once there is no such child.
    QTcpSocket *socket() { return static_cast<QObject *>(handle)->findChild<QTcpSocket *>(); }

    // Pushes bytes followed by a marker SMS and waits for the marker: every
    // callback the bytes cause has come by then.
    std::vector<Fields> deliver(const std::string &bytes)
    {
        // Only calls is cleared; users keeps growing, so it covers the callbacks of every
        // deliver() in the test.
        received.calls.clear();
        // The bytes must end with a line feed, or the marker would become the tail of their last
        // line and never be recognised.
        sim.push(bytes + smssim::incoming_sms_line("end", "of", "case"));
        EXPECT_TRUE(runEventsUntil([&] {
            return !received.calls.empty() && received.calls.back() == Fields{"end", "of", "case"};
        }));
        std::vector<Fields> calls = received.calls;
        // Removes the marker, so callers compare only what their own bytes caused.
        if (!calls.empty())
            calls.pop_back();
        return calls;
    }

    smssim::Simulator sim;
    Received received;
    void *handle = nullptr;
};

TEST_F(ReceiverTest, HandsOnTheThreeFields)
{
    // A callback needs type 66 and exactly two dashes in the payload: "a--c" gives "a", "" and
    // "c", while "a-b" and "a-b-c-d" give none.
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<Fields> calls;
    } cases[] = {
        {"three fields",
         "$GS:66:13800138000-2026/12/13 19:00-hello\n",
         {{"13800138000", "2026/12/13 19:00", "hello"}}},
        {"two lines in one delivery",
         "$GS:66:a-b-c\n$GS:66:d-e-f\n",
         {{"a", "b", "c"}, {"d", "e", "f"}}},
        {"empty middle field", "$GS:66:a--c\n", {{"a", "", "c"}}},
        {"only two dashes", "$GS:66:--\n", {{"", "", ""}}},
        {"colons stay in fields", "$GS:66:a:1-b:2-c:3\n", {{"a:1", "b:2", "c:3"}}},
        {"four parts", "$GS:66:a-b-c-d\n", {}},
        {"two parts", "$GS:66:a-b\n", {}},
        {"send result", "$GS:65:0\n", {}},
        {"send request", "$GS:1:a-b-c\n", {}},
        {"invalid type", "$GS:7:a-b-c\n", {}},
        {"not a package", "hello-there-you\n", {}},
        {"empty payload", "$GS:66:\n", {}},
        {"carriage return kept", "$GS:66:a-b-c\r\n", {{"a", "b", "c\r"}}},
        {"empty line", "\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(deliver(c.bytes), c.calls);
    }
    // Without any recorded callback the loop below would pass having checked nothing.
    ASSERT_FALSE(received.users.empty());
    for (void *user : received.users)
        EXPECT_EQ(user, &received);
}

TEST_F(ReceiverTest, LineInTwoPieces)
{
    QTcpSocket *s = socket();
    ASSERT_NE(s, nullptr);
    int deliveries = 0;
    // Connected after the receiver's own slot, so it runs after it.
    QObject::connect(s, &QTcpSocket::readyRead, [&] { ++deliveries; });

    sim.push("$GS:66:first-sec");
    // Waiting here makes sure the first piece was read by itself; otherwise both pieces could
    // arrive as one delivery and the test would prove nothing about joining them.
    ASSERT_TRUE(runEventsUntil([&] { return deliveries > 0; }));
    EXPECT_TRUE(received.calls.empty());

    sim.push("ond-third\n");
    ASSERT_TRUE(runEventsUntil([&] { return !received.calls.empty(); }));
    EXPECT_EQ(received.calls, (std::vector<Fields>{{"first", "second", "third"}}));
}

TEST_F(ReceiverTest, OverlongLineIsDropped)
{
    const int max = SMSUser::MaxLineLength;
    const std::string head = "$GS:66:";
    auto lineOf = [&](int length) {  // a valid package of `length` bytes before the line feed
        // Subtracts the 7 bytes of head and the 4 of "-b-c"; the line feed is not part of length.
        return head + std::string(size_t(length) - head.size() - 4, 'x') + "-b-c\n";
    };
    // With the line feed this is exactly max bytes. The expected first field drops 12 of them: 7
    // of head, 4 of "-b-c" and the line feed, leaving max - 12 times 'x'.
    const std::string longest = lineOf(max - 1);
    EXPECT_EQ(deliver(longest),
              (std::vector<Fields>{{longest.substr(7, longest.size() - 12), "b", "c"}}));
    // One byte more than the longest accepted line. The marker behind it must still arrive, so
    // this also shows that reading resumes at the next line.
    EXPECT_EQ(deliver(lineOf(max)), std::vector<Fields>{});
    EXPECT_EQ(deliver(lineOf(4 * max)), std::vector<Fields>{});
    // A long stretch without any line feed, then the stream goes on normally.
    EXPECT_EQ(deliver(std::string(3 * size_t(max) + 17, 'y') + "\n$GS:66:a-b-c\n"),
              (std::vector<Fields>{{"a", "b", "c"}}));
}

TEST_F(ReceiverTest, KeepAliveIsOnTheConnectedSocket)
{
    // A daemon that vanished without a word (board powered off) is found out.
    QTcpSocket *s = socket();
    ASSERT_NE(s, nullptr);
    int on = 0;
    socklen_t size = sizeof on;
    // Asks the kernel through the native descriptor, so the check sees the option as it is really
    // set and not what Qt was told.
    ASSERT_EQ(getsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
    EXPECT_NE(on, 0);
}

TEST_F(ReceiverTest, DaemonCloseEndsTheCallbacks)
{
    // QPointer turns null when the socket object is destroyed, which lets the wait below watch for
    // the deletion without touching a dangling pointer.
    QPointer<QTcpSocket> s = socket();
    ASSERT_FALSE(s.isNull());
    sim.close_clients();
    ASSERT_TRUE(runEventsUntil([&] { return s.isNull(); }));  // the socket is gone
    EXPECT_EQ(sim.push(smssim::incoming_sms_line("a", "b", "c")), 0u);
    EXPECT_TRUE(received.calls.empty());
    // TearDown unregisters the inert receiver, which frees it.
}

TEST(Receiver, RegisterRefusesWhatCannotWork)
{
    smssim::Simulator sim;
    ASSERT_TRUE(sim.start());
    Received received;
    EXPECT_EQ(TEXTER_RegisterSMSReceiver(sim.host().c_str(), nullptr, &received), nullptr);
    EXPECT_EQ(TEXTER_RegisterSMSReceiver("localhost", record, &received), nullptr);
    EXPECT_EQ(TEXTER_RegisterSMSReceiver(nullptr, record, &received), nullptr);
    EXPECT_EQ(sim.receivers(), 0u);  // none of them tried to connect
    // A daemon the caller's peer check refuses: no receiver, the connection is dropped.
    TEXTER_SetPeerCheck([](long, void *) { return 0; }, nullptr);
    EXPECT_EQ(TEXTER_RegisterSMSReceiver(sim.host().c_str(), record, &received), nullptr);
    // The check stays in force until it is cleared; left set, it would also refuse the last
    // registration below, which is meant to fail because nothing listens.
    TEXTER_SetPeerCheck(nullptr, nullptr);
    EXPECT_TRUE(sim.wait_receivers_at_most(0, std::chrono::seconds(5)));
    // The address is copied while the simulator runs, so the last call names a place where a
    // daemon was listening a moment ago.
    const std::string host = sim.host();
    sim.stop();
    EXPECT_EQ(TEXTER_RegisterSMSReceiver(host.c_str(), record, &received), nullptr);
}

TEST(Receiver, UnregisterLeavesOtherObjectsAlone)
{
    TEXTER_UnregisterSMSReceiver(nullptr);
    // A plain QObject is a valid pointer but no receiver; if unregistering deleted it, the
    // QPointer would turn null.
    QPointer<QObject> other = new QObject;
    TEXTER_UnregisterSMSReceiver(other.data());
    EXPECT_FALSE(other.isNull());
    delete other.data();
}

TEST(Receiver, EachReceiverGetsEverySms)
{
    smssim::Simulator sim;
    ASSERT_TRUE(sim.start());
    Received one, two;
    void *a = TEXTER_RegisterSMSReceiver(sim.host().c_str(), record, &one);
    void *b = TEXTER_RegisterSMSReceiver(sim.host().c_str(), record, &two);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(sim.wait_receivers(2, seconds(5)));
    EXPECT_EQ(sim.push(smssim::incoming_sms_line("a", "b", "c")), 2u);
    EXPECT_TRUE(runEventsUntil([&] { return one.calls.size() == 1 && two.calls.size() == 1; }));
    TEXTER_UnregisterSMSReceiver(a);
    // The remaining receiver goes on alone.
    ASSERT_TRUE(sim.wait_receivers_at_most(1, seconds(5)));
    sim.push(smssim::incoming_sms_line("d", "e", "f"));
    EXPECT_TRUE(runEventsUntil([&] { return two.calls.size() == 2; }));
    // Checked only after the second receiver has got its second SMS, so the push has demonstrably
    // gone through by now.
    EXPECT_EQ(one.calls.size(), 1u);
    TEXTER_UnregisterSMSReceiver(b);
}

}  // namespace
