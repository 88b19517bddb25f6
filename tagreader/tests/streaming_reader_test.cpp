// SPDX-License-Identifier: MIT
// The streaming readers (125 kHz reader, scan gun), one row each, over a pseudo-terminal fed by
// the simulator's raw stream.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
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
#include "streaming_readers.h"
#include "test_bytes.h"

namespace tagreader {

void PrintTo(const StreamingReader *r, std::ostream *os)
{
    *os << r->kind;
}

}  // namespace tagreader

namespace {

using tagreader::MessageStream;
using tagreader::StreamingReader;

Bytes text_bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// What one reader is fed, and the texts its callback is to receive.
struct Traffic {
    const char *kind;
    // Sent in turn; after each step with wait_for > 0 that many texts have come.
    struct Step {
        Bytes bytes;
        std::size_t wait_for;
    };
    std::vector<Step> steps;
    std::vector<std::string> texts;  // what the steps give, in order
    // Bytes that wait on the line before the registration, and what they give.
    Bytes waiting;
    std::vector<std::string> waiting_texts;
    // Three records, each one burst, and the text of the third.
    Bytes records[3];
    std::string third_text;
};

std::string alphabet(std::size_t n)
{
    std::string s(n, 'x');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

const Traffic kTraffic[] = {
    {"125k",
     {
         {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E}, 1},
         // Two in one burst: two calls, in order.
         {{0x00, 0x01, 0x02, 0x03, 0x04, 0xF0, 0xF1, 0xF2, 0xF3, 0xFF}, 3},
         // Four bytes make no identifier: they wait for the fifth.
         {{0x11, 0x22, 0x33, 0x44}, 0},
         {{0x55}, 4},
     },
     {"0a:1b:2c:3d:4e", "00:01:02:03:04", "f0:f1:f2:f3:ff", "11:22:33:44:55"},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
     {"01:02:03:04:05", "a1:a2:a3:a4:a5"},
     {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
     "a1:a2:a3:a4:a5"},
    {"scan",
     {
         {text_bytes("6901234567892\r"), 1},
         // The same scan split in two bursts: two calls of 10 and 4 characters.
         {text_bytes("6901234567"), 2},
         {text_bytes("892\r"), 3},
     },
     {"6901234567892\r", "6901234567", "892\r"},
     // The largest burst reaches the callback whole and terminated.
     text_bytes(alphabet(1024)),
     {alphabet(1024)},
     {text_bytes("first"), text_bytes("second"), text_bytes("third")},
     "third"},
};

const Traffic &traffic_for(const StreamingReader &r)
{
    for (const Traffic &t : kTraffic) {
        if (std::string(t.kind) == r.kind)
            return t;
    }
    ADD_FAILURE() << "no traffic for reader " << r.kind;
    return kTraffic[0];
}

class StreamingReaderTest : public ::testing::TestWithParam<const StreamingReader *>
{
protected:
    void SetUp() override
    {
        reader_sim::Options opt;
        opt.mode = "raw";
        opt.settings = reader().settings;
        opt.pace_ms = 0;
        opt.chunk = 4096;  // what is fed goes out as one burst
        std::string error;
        sim_ = reader_sim::ReaderSim::create(opt, &error);
        ASSERT_TRUE(sim_) << error;
        ASSERT_EQ(reader().set_device(sim_->path().c_str()), 0);
        CallbackLog::current = &log_;
    }
    void TearDown() override
    {
        reader().unregister();
        CallbackLog::current = nullptr;
        sim_.reset();
    }
    const StreamingReader &reader() const { return *GetParam(); }
    const Traffic &traffic() const { return traffic_for(reader()); }
    void send(const Bytes &b) { sim_->feed_raw(b.data(), b.size()); }
    // Waits until n bytes wait unread on the line.
    bool queued_on_line(int n)
    {
        const int probe = open(sim_->path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return false;
        const bool ok = eventually([&] {
            int have = -1;
            ioctl(probe, FIONREAD, &have);
            return have == n;
        });
        close(probe);
        return ok;
    }
    int message_fd() const
    {
        return reader().messages == MessageStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    }

    std::unique_ptr<reader_sim::ReaderSim> sim_;
    CallbackLog log_;
};

TEST_P(StreamingReaderTest, RecordsReachTheCallback)
{
    ASSERT_EQ(reader().register_reader(&CallbackLog::record, 0xDEADBEEF), 0);
    EXPECT_EQ(reader().running(), 1);
    for (const Traffic::Step &step : traffic().steps) {
        send(step.bytes);
        if (step.wait_for > 0) {
            ASSERT_TRUE(log_.wait_for(step.wait_for));
        }
    }
    EXPECT_EQ(log_.snapshot(), traffic().texts);
    EXPECT_EQ(log_.values_snapshot(), std::vector<uint32_t>(traffic().texts.size(), 0xDEADBEEFu));
}

// Bytes waiting on the line before the driver starts are taken at once.
TEST_P(StreamingReaderTest, WaitingBytesArriveAtRegistration)
{
    send(traffic().waiting);
    ASSERT_TRUE(queued_on_line(static_cast<int>(traffic().waiting.size())));
    ASSERT_EQ(reader().register_reader(&CallbackLog::record, 0), 0);
    ASSERT_TRUE(log_.wait_for(traffic().waiting_texts.size()));
    EXPECT_EQ(log_.snapshot(), traffic().waiting_texts);
}

TEST_P(StreamingReaderTest, NullCallbackDiscards)
{
    // The bytes wait on the line before the driver starts, then it takes them.
    send(traffic().records[0]);
    ASSERT_TRUE(queued_on_line(static_cast<int>(traffic().records[0].size())));
    ASSERT_EQ(reader().register_reader(nullptr, 1), 0);
    ASSERT_TRUE(queued_on_line(0));
    reader().unregister();
    ASSERT_EQ(reader().register_reader(&CallbackLog::record, 2), 0);
    send(traffic().records[2]);
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(log_.snapshot(), std::vector<std::string>{traffic().third_text});
}

// The open failure is one line on the reader's own stream, and nothing comes.
TEST_P(StreamingReaderTest, OpenFailureIsReportedAndNothingComes)
{
    const std::string path = std::string("/nonexistent/") + reader().thread_name;
    ASSERT_EQ(reader().set_device(path.c_str()), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader().register_reader(&CallbackLog::record, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = path + ":" + reader().settings + ":No such file or directory\n";
    const std::string &own = reader().messages == MessageStream::Out ? out : err;
    const std::string &other = reader().messages == MessageStream::Out ? err : out;
    EXPECT_NE(own.find(line), std::string::npos) << own;
    EXPECT_EQ(other.find(line), std::string::npos) << other;
    EXPECT_EQ(reader().running(), 0);

    int fd = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader().init(&fd), -2);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(reader().unregister(), 0);
    EXPECT_TRUE(log_.snapshot().empty());
    EXPECT_EQ(reader().set_device(""), -1);
    EXPECT_EQ(reader().set_device(nullptr), -1);
    EXPECT_EQ(reader().set_device(std::string(4096, 'p').c_str()), -1);
}

// Unregister waits for a callback in progress; afterwards none runs, and a new registration
// works at once.
TEST_P(StreamingReaderTest, UnregisterJoinsTheMonitor)
{
    static std::atomic<int> calls{0};
    static std::atomic<bool> in_callback{false};
    static std::atomic<bool> release{false};
    static std::atomic<bool> returned_early{false};
    static std::atomic<bool> unregistered{false};
    calls = 0;
    in_callback = false;
    release = false;
    returned_early = false;
    unregistered = false;
    rfid_read_cb slow = [](const char *, uint32_t) {
        ++calls;
        in_callback = true;
        while (!release)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
        if (unregistered)
            returned_early = true;
        in_callback = false;
    };
    ASSERT_EQ(reader().register_reader(slow, 0), 0);
    send(traffic().records[0]);
    ASSERT_TRUE(eventually([] { return in_callback.load(); }));
    send(traffic().records[1]);  // a second record waits on the line
    const StreamingReader &r = reader();
    std::thread t([&r] {
        r.unregister();
        unregistered = true;
    });
    release = true;
    t.join();
    EXPECT_FALSE(returned_early.load());
    EXPECT_FALSE(in_callback.load());
    const int seen = calls.load();
    EXPECT_LE(seen, 2);

    ASSERT_EQ(reader().register_reader(&CallbackLog::record, 3), 0);
    send(traffic().records[2]);
    // The second record, if still on the line, may come first (or, as a burst, together).
    const std::string &third = traffic().third_text;
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> texts = log_.snapshot();
        return !texts.empty() && texts.back().size() >= third.size() &&
               texts.back().compare(texts.back().size() - third.size(), third.size(), third) == 0;
    }));
    EXPECT_EQ(calls.load(), seen);  // the old callback never ran again
    EXPECT_EQ(log_.values_snapshot().back(), 3u);
}

TEST_P(StreamingReaderTest, NoCallbackAfterUnregister)
{
    static std::atomic<int> calls{0};
    static std::atomic<bool> unregistered{false};
    static std::atomic<bool> late{false};
    calls = 0;
    unregistered = false;
    late = false;
    rfid_read_cb cb = [](const char *, uint32_t) {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
        if (unregistered)
            late = true;
    };
    const Bytes(&records)[3] = traffic().records;
    ASSERT_EQ(reader().register_reader(cb, 0), 0);
    send(records[0]);
    ASSERT_TRUE(eventually([] { return calls.load() == 1; }));
    send(records[1]);
    reader().unregister();
    unregistered = true;
    const int seen = calls.load();
    send(records[2]);
    const std::size_t total = records[0].size() + records[1].size() + records[2].size();
    ASSERT_TRUE(eventually([&] { return sim_->bytes_out() == total; }));
    // A new registration takes the waiting bytes at once; the old callback stays quiet.
    ASSERT_EQ(reader().register_reader(&CallbackLog::record, 5), 0);
    ASSERT_TRUE(log_.wait_for(1));
    EXPECT_EQ(calls.load(), seen);
    EXPECT_FALSE(late.load());
}

// An unplugged reader ends the monitor with one line on the reader's own stream; a new
// registration works.
TEST_P(StreamingReaderTest, HangUpEndsTheMonitor)
{
    {
        FdCapture messages(message_fd());
        ASSERT_EQ(reader().register_reader(&CallbackLog::record, 0), 0);
        sim_->hang_up();
        EXPECT_TRUE(messages.wait_for("read the serial error\n")) << messages.text();
    }
    EXPECT_TRUE(eventually([&] { return reader().running() == 0; }));
    EXPECT_EQ(reader().unregister(), 0);
    EXPECT_TRUE(log_.snapshot().empty());
}

std::string reader_name(const ::testing::TestParamInfo<const StreamingReader *> &p)
{
    return p.param->kind;
}

INSTANTIATE_TEST_SUITE_P(Readers, StreamingReaderTest,
                         ::testing::ValuesIn(tagreader::kStreamingReaders), reader_name);

}  // namespace
