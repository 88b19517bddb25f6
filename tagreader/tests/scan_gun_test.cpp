// SPDX-License-Identifier: MIT
// The scan-gun driver over a pseudo-terminal fed by the simulator's raw stream.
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
#include "tagreader/rfid_scan_gun.h"

namespace {

// Feeds bytes into a pseudo-terminal and checks what the driver's monitor thread hands to a
// registered callback. Registering opens the line set beforehand and starts delivery with a
// caller-chosen number; unregistering ends it. The callback is a plain function pointer without
// context, so CallbackLog::record finds the fixture's log through the shared pointer
// CallbackLog::current, which must stay set while a monitor can still call it.
class ScanGunTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader_sim::Options opt;
        opt.mode = "raw";
        opt.settings = "115200, 8, 1, n";
        // No pause and a large chunk keep one send together as one burst, which the exact callback
        // texts below depend on.
        opt.pace_ms = 0;
        opt.chunk = 4096;
        std::string error;
        sim_ = reader_sim::ReaderSim::create(opt, &error);
        ASSERT_TRUE(sim_) << error;
        ASSERT_EQ(crfid_scan_gun_set_device(sim_->path().c_str()), 0);
        CallbackLog::current = &log_;
    }
    void TearDown() override {
        // Unregistering comes first: the monitor could otherwise call record after the log pointer
        // is cleared.
        crfid_scan_gun_unregister();
        CallbackLog::current = nullptr;
        sim_.reset();
    }
    void send(const std::string &s) { sim_->feed_raw(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

    std::unique_ptr<reader_sim::ReaderSim> sim_;
    CallbackLog log_;
};

TEST_F(ScanGunTest, BurstsReachTheCallbackAsTheyCome) {
    ASSERT_EQ(crfid_scan_gun_register(&CallbackLog::record, 77), 0);
    send("6901234567892\r");
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(log_.snapshot()[0], "6901234567892\r");
    EXPECT_EQ(log_.values_snapshot()[0], 77u);

    // The same scan split in two bursts: two calls of 10 and 4 characters.
    send("6901234567");
    // Waiting for this call before sending the rest keeps the two parts from merging into one
    // burst.
    ASSERT_TRUE(log_.wait_for(2));
    send("892\r");
    ASSERT_TRUE(log_.wait_for(3));
    EXPECT_EQ(log_.snapshot()[1], "6901234567");
    EXPECT_EQ(log_.snapshot()[2], "892\r");
}

// 1024 bytes waiting on the line reach the callback whole and terminated.
TEST_F(ScanGunTest, FullBurstArrivesWhole) {
    std::string big(1024, 'x');
    // A repeating A to Z pattern makes lost or shifted characters visible, which a run of equal
    // ones would hide.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 26);
    send(big);
    // All of it waits on the line before the driver starts.
    const int probe = open(sim_->path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    // FIONREAD counts the waiting bytes without taking them, so the driver still finds all 1024.
    ASSERT_TRUE(eventually([&] {
        int n = -1;
        ioctl(probe, FIONREAD, &n);
        return n == 1024;
    }));
    close(probe);
    ASSERT_EQ(crfid_scan_gun_register(&CallbackLog::record, 0), 0);
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(log_.snapshot()[0], big);
}

TEST_F(ScanGunTest, OpenFailureOnStandardError) {
    ASSERT_EQ(crfid_scan_gun_set_device("/nonexistent/scangun"), 0);
    testing::internal::CaptureStderr();
    // Registering reports 0 although the open fails; the failure shows up as text on standard
    // error.
    EXPECT_EQ(crfid_scan_gun_register(&CallbackLog::record, 0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/nonexistent/scangun:115200, 8, 1, n:No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(crfid_scan_gun_unregister(), 0);
    EXPECT_EQ(crfid_scan_gun_set_device(std::string(4096, 'p').c_str()), -1);
}

TEST_F(ScanGunTest, NoCallbackAfterUnregister) {
    // These are static because a lambda can become a plain function pointer only if it captures
    // nothing.
    static std::atomic<int> calls{0};
    static std::atomic<bool> unregistered{false};
    static std::atomic<bool> late{false};
    calls = 0;
    unregistered = false;
    late = false;
    rfid_read_cb cb = [](const char *, uint32_t) {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
        if (unregistered) late = true;
    };
    ASSERT_EQ(crfid_scan_gun_register(cb, 0), 0);
    send("first");
    ASSERT_TRUE(eventually([] { return calls.load() == 1; }));
    send("second");
    crfid_scan_gun_unregister();
    unregistered = true;
    // The second burst may or may not have been delivered by now, so the count is taken here and
    // not assumed.
    const int seen = calls.load();
    send("third");
    // 5 + 6 + 5 bytes: all three texts have left the simulator before the new registration.
    ASSERT_TRUE(eventually([&] { return sim_->bytes_out() == 16; }));
    // A new registration takes the waiting bytes at once; the old callback stays quiet.
    ASSERT_EQ(crfid_scan_gun_register(&CallbackLog::record, 5), 0);
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(calls.load(), seen);
    EXPECT_FALSE(late.load());
}

// An unplugged gun ends the monitor with one line on standard error.
TEST_F(ScanGunTest, HangUpEndsTheMonitor) {
    {
        // Capture starts before registering because the message comes later, from the monitor
        // thread.
        FdCapture err(STDERR_FILENO);
        ASSERT_EQ(crfid_scan_gun_register(&CallbackLog::record, 0), 0);
        sim_->hang_up();
        EXPECT_TRUE(err.wait_for("read the serial error\n")) << err.text();
    }
    // Unregistering still succeeds after the monitor has ended by itself.
    EXPECT_EQ(crfid_scan_gun_unregister(), 0);
    EXPECT_TRUE(log_.snapshot().empty());
}

}  // namespace
