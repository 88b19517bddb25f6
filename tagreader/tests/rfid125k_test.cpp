// SPDX-License-Identifier: MIT
// The 125 kHz driver over a pseudo-terminal fed by the simulator's raw stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "callback_log.h"
#include "fd_capture.h"
#include "raw.h"
#include "sim.h"
#include "tagreader/rfid_125K.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Rfid125kTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader_sim::Options opt;
        opt.mode = "raw";
        opt.pace_ms = 0;
        opt.chunk = 4096;  // what is fed goes out as one burst
        std::string error;
        sim_ = reader_sim::ReaderSim::create(opt, &error);
        ASSERT_TRUE(sim_) << error;
        ASSERT_EQ(crfid_125K_set_device(sim_->path().c_str()), 0);
        CallbackLog::current = &log_;
    }
    void TearDown() override {
        crfid_125K_unregister();
        CallbackLog::current = nullptr;
        sim_.reset();
    }
    void send(const Bytes &b) { sim_->feed_raw(b.data(), b.size()); }

    std::unique_ptr<reader_sim::ReaderSim> sim_;
    CallbackLog log_;
};

TEST_F(Rfid125kTest, IdentifiersReachTheCallback) {
    ASSERT_EQ(crfid_125K_register(&CallbackLog::record, 0xDEADBEEF), 0);
    send({0x0A, 0x1B, 0x2C, 0x3D, 0x4E});
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(log_.snapshot()[0], "0a:1b:2c:3d:4e");
    EXPECT_EQ(log_.values_snapshot()[0], 0xDEADBEEFu);

    // Two in one burst: two calls, in order.
    send({0x00, 0x01, 0x02, 0x03, 0x04, 0xF0, 0xF1, 0xF2, 0xF3, 0xFF});
    ASSERT_TRUE(log_.wait_for(3));
    EXPECT_EQ(log_.snapshot()[1], "00:01:02:03:04");
    EXPECT_EQ(log_.snapshot()[2], "f0:f1:f2:f3:ff");

    // Four bytes make no identifier: they wait for the fifth.
    send({0x11, 0x22, 0x33, 0x44});
    send({0x55});
    ASSERT_TRUE(log_.wait_for(4));
    EXPECT_EQ(log_.snapshot(), (std::vector<std::string>{"0a:1b:2c:3d:4e", "00:01:02:03:04", "f0:f1:f2:f3:ff",
                                                        "11:22:33:44:55"}));
}

TEST_F(Rfid125kTest, NullCallbackDiscards) {
    // The bytes wait on the line before the driver starts, then it takes them.
    send({1, 2, 3, 4, 5});
    int probe = open(sim_->path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    auto queued = [&] {
        int n = -1;
        ioctl(probe, FIONREAD, &n);
        return n;
    };
    ASSERT_TRUE(eventually([&] { return queued() == 5; }));
    ASSERT_EQ(crfid_125K_register(nullptr, 1), 0);
    ASSERT_TRUE(eventually([&] { return queued() == 0; }));
    close(probe);
    crfid_125K_unregister();
    ASSERT_EQ(crfid_125K_register(&CallbackLog::record, 2), 0);
    send({6, 7, 8, 9, 10});
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(log_.snapshot()[0], "06:07:08:09:0a");
}

TEST_F(Rfid125kTest, OpenFailureIsReportedAndNothingComes) {
    ASSERT_EQ(crfid_125K_set_device("/nonexistent/rfid125k"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(crfid_125K_register(&CallbackLog::record, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("/nonexistent/rfid125k:19200, 8, 1, n:No such file or directory"), std::string::npos) << out;
    int fd = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(crfid_125K_init(&fd), -2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(crfid_125K_unregister(), 0);
    EXPECT_EQ(crfid_125K_set_device(""), -1);
    EXPECT_EQ(crfid_125K_set_device(nullptr), -1);
}

// Unregister waits for a callback in progress; afterwards none runs, and a new
// registration works at once.
TEST_F(Rfid125kTest, UnregisterJoinsTheMonitor) {
    static std::atomic<int> calls{0};
    static std::atomic<bool> in_callback{false};
    static std::atomic<bool> release{false};
    static std::atomic<bool> returned_early{false};
    static std::atomic<bool> unregistered{false};
    calls = 0;
    release = false;
    returned_early = false;
    unregistered = false;
    rfid_read_cb slow = [](const char *, uint32_t) {
        ++calls;
        in_callback = true;
        while (!release) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
        if (unregistered) returned_early = true;
        in_callback = false;
    };
    ASSERT_EQ(crfid_125K_register(slow, 0), 0);
    send({1, 2, 3, 4, 5});
    ASSERT_TRUE(eventually([] { return in_callback.load(); }));
    send({6, 7, 8, 9, 10});  // a second identifier waits on the line
    std::thread t([] {
        crfid_125K_unregister();
        unregistered = true;
    });
    release = true;
    t.join();
    EXPECT_FALSE(returned_early.load());
    EXPECT_FALSE(in_callback.load());
    const int seen = calls.load();
    EXPECT_LE(seen, 2);

    ASSERT_EQ(crfid_125K_register(&CallbackLog::record, 3), 0);
    send({0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(calls.load(), seen);  // the old callback never ran again
    EXPECT_EQ(log_.values_snapshot().back(), 3u);
}

// An unplugged reader ends the monitor with one line; a new registration works.
TEST_F(Rfid125kTest, HangUpEndsTheMonitor) {
    {
        FdCapture out(STDOUT_FILENO);
        ASSERT_EQ(crfid_125K_register(&CallbackLog::record, 0), 0);
        sim_->hang_up();
        EXPECT_TRUE(out.wait_for("read the serial error\n")) << out.text();
    }
    EXPECT_EQ(crfid_125K_unregister(), 0);
    EXPECT_TRUE(log_.snapshot().empty());
}

}  // namespace
