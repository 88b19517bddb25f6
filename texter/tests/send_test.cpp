// SPDX-License-Identifier: MIT
// TEXTER_SendSMS against the simulated SMS daemon on a private loopback address.
#include <texter/texter.h>

#include "loopback/loopback.h"
#include "smssim/simulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using smssim::Mode;

namespace {

class SendTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()) << "no loopback address free"; }

    int send(const char *phone, const char *text)
    {
        return TEXTER_SendSMS(sim.host().c_str(), phone, text);
    }

    smssim::Simulator sim;
};

struct ModeCase {
    Mode mode;
    int result;
};

TEST_F(SendTest, ResultFollowsTheDaemonsAnswer)
{
    sim.set_trickle_ms(20);
    const ModeCase cases[] = {
        {Mode::Normal, 0},  // "$GS:65:0\n"
        {Mode::Trickle, 0},  // the same, one byte at a time
        {Mode::Refuse, -1},  // "$GS:65:1\n"
        {Mode::Close, -1},  // closed before the line feed
        {Mode::Silent, -1},  // 3 s without a byte
        {Mode::NoLineFeed, -1},  // complete package, no line feed, 3 s
    };
    size_t requests = 0;
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(smssim::mode_name(c.mode));
        sim.set_mode(c.mode);
        EXPECT_EQ(send("13800138000", "Gas leaking!!!"), c.result);
        ASSERT_TRUE(sim.wait_sms(++requests, seconds(5)));
        EXPECT_EQ(sim.sms().back().phone, "13800138000");
        EXPECT_EQ(sim.sms().back().text, "Gas leaking!!!");
    }
}

TEST_F(SendTest, AnswerThatNeverEndsGivesUpAfterTenSeconds)
{
    // A byte every second never reaches the 3 s gap; only the overall bound ends it.
    sim.set_trickle_ms(1000);
    sim.set_mode(Mode::TrickleEndless);
    const auto start = steady_clock::now();
    EXPECT_EQ(send("13800138000", "Gas leaking!!!"), -1);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(took, 9000);
    EXPECT_LT(took, 30000);
}

// A daemon that answers one send with fixed bytes, once or over and over, on its own
// random loopback address.
class RawDaemon
{
public:
    RawDaemon(std::string answer, bool endless) : listener_(loopback::listen_tcp("auto", 29255))
    {
        if (listener_.fd < 0)
            return;
        thread_ = std::thread([this, answer = std::move(answer), endless] {
            peer_ = accept(listener_.fd, nullptr, nullptr);
            char request[256];
            if (peer_ < 0 || recv(peer_, request, sizeof request, 0) <= 0)
                return;
            do {
                if (send(peer_, answer.data(), answer.size(), MSG_NOSIGNAL) <= 0)
                    break;  // the send closed its end
            } while (endless);
        });
    }
    ~RawDaemon()
    {
        if (thread_.joinable())
            thread_.join();  // the send has returned and closed its end by now
        if (peer_ >= 0)
            close(peer_);
        if (listener_.fd >= 0)
            close(listener_.fd);
    }
    const std::string &host() const { return listener_.host; }
    bool listening() const { return listener_.fd >= 0; }

private:
    loopback::Listener listener_;
    int peer_ = -1;
    std::thread thread_;
};

TEST(Send, OnlyAConfirmedSendResultCounts)
{
    struct Case {
        const char *what;
        std::string answer;
    } cases[] = {
        {"an incoming SMS instead of the result", "$GS:66:10086-2026/12/13 19:00-hi\n$GS:65:0\n"},
        {"a result of another code", "$GS:65:00\n"},
        {"not a package", "OK\n"},
        {"an invalid type", "$GS:7:0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawDaemon daemon(c.answer, false);
        ASSERT_TRUE(daemon.listening());
        EXPECT_EQ(TEXTER_SendSMS(daemon.host().c_str(), "10086", "x"), -1);
    }
}

TEST(Send, AnswerFloodWithoutALineFeedIsCutShort)
{
    // A daemon gone wrong streams bytes without end and never a line feed: the send
    // gives up once the line outgrows any answer, long before its 10 s bound.
    RawDaemon daemon(std::string(4096, 'x'), true);
    ASSERT_TRUE(daemon.listening());
    const auto start = steady_clock::now();
    EXPECT_EQ(TEXTER_SendSMS(daemon.host().c_str(), "10086", "x"), -1);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 9000);
}

TEST_F(SendTest, PayloadIsNumberDashText)
{
    struct Case {
        const char *phone, *text;
        std::string wantPhone, wantText;
    } cases[] = {
        {"10086", "a-b - c", "10086", "a-b - c"},  // dashes in the text go unchanged
        {"10086", "", "10086", ""},  // empty text: payload ends with the dash
        {nullptr, "hi", "", "hi"},  // null counts as empty
        {"10086", nullptr, "10086", ""},
        {"+86 138", "\xe4\xbd\xa0\xe5\xa5\xbd", "+86 138", "\xe4\xbd\xa0\xe5\xa5\xbd"},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wantText);
        EXPECT_EQ(send(c.phone, c.text), 0);
        ASSERT_TRUE(sim.wait_sms(++n, seconds(5)));
        EXPECT_EQ(sim.sms().back().phone, c.wantPhone);
        EXPECT_EQ(sim.sms().back().text, c.wantText);
    }
}

TEST_F(SendTest, InjectionIsRefusedAndNothingIsSent)
{
    struct Case {
        const char *phone, *text;
    } cases[] = {
        {"10086", "hello\n$GS:1:10010-second message"},
        {"10086\n$GS:1:10010", "x"},
        {"10086", "line\rbreak"},
        {"10086\r", "x"},
        {"100-86", "x"},  // the daemon would split inside the number
        {"-", "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(send(c.phone, c.text), -1);

    // A good send afterwards is the only request the daemon ever saw.
    EXPECT_EQ(send("10086", "ok"), 0);
    ASSERT_TRUE(sim.wait_sms(1, seconds(5)));
    ASSERT_EQ(sim.sms().size(), 1u);
    EXPECT_EQ(sim.sms()[0].text, "ok");
}

// The caller's peer check sees the daemon's owner and may refuse it: then the SMS is not sent,
// not even its number.
TEST_F(SendTest, ADaemonThePeerCheckRefusesGetsNoNumberAndNoText)
{
    static std::atomic<long> owner{-2};
    static std::atomic<int> trust{0};
    TEXTER_SetPeerCheck(
        [](long o, void *) {
            owner = o;
            return trust.load();
        },
        nullptr);
    EXPECT_EQ(send("13800138000", "refused"), -1);
    EXPECT_TRUE(owner == long(getuid()) || owner == -1) << owner;  // -1: the kernel cannot tell
    trust = 1;
    EXPECT_EQ(send("13800138000", "trusted"), 0);
    TEXTER_SetPeerCheck(nullptr, nullptr);
    ASSERT_TRUE(sim.wait_sms(1, seconds(5)));
    ASSERT_EQ(sim.sms().size(), 1u);
    EXPECT_EQ(sim.sms().front().text, "trusted");
}

TEST_F(SendTest, HostMustBeANumericAddressWithADaemon)
{
    EXPECT_EQ(TEXTER_SendSMS("localhost", "10086", "x"), -1);
    EXPECT_EQ(TEXTER_SendSMS("", "10086", "x"), -1);
    EXPECT_EQ(TEXTER_SendSMS(nullptr, "10086", "x"), -1);
    sim.stop();  // nothing listens any more
    EXPECT_EQ(send("10086", "x"), -1);
}

TEST_F(SendTest, WorkerThreadsSendAtTheSameTime)
{
    constexpr int threads = 4;
    std::atomic<int> confirmed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            const std::string text = "worker " + std::to_string(i);
            if (TEXTER_SendSMS(sim.host().c_str(), "10086", text.c_str()) == 0)
                ++confirmed;
        });
    }
    for (std::thread &t : workers)
        t.join();
    EXPECT_EQ(confirmed.load(), threads);
    EXPECT_TRUE(sim.wait_sms(threads, seconds(5)));
}

}  // namespace
