// SPDX-License-Identifier: MIT
// 900 MHz driver against the simulated reader on a pseudo-terminal.
#include "sim.h"
#include "tagreader/rfid_900M.h"
#include "test_bytes.h"
#include "thread_count.h"
#include "uhf900.h"
#include "uhf900_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using reader_sim::ReaderSim;
using reader_sim::Uhf900;
using reader_sim::UhfTag;

// Runs the 900 MHz driver's public calls against a simulated reader and checks both ends: the
// frames the simulator receives, and the results, outputs and tag texts the driver gives back. In
// the cases built on Uhf900Test, start() registers a callback, and the driver's monitor thread
// then hands tag records to it; on_tag stores them in the fixture's Log through g_log. Commands
// run beside that stream from the test thread, a second thread or the callback itself, so tests
// wait on the log, the frames or eventually(). The last two tests skip the fixture and use a
// missing device path and a bare pseudo-terminal.
UhfTag tag(std::initializer_list<uint8_t> epc)
{
    UhfTag t;
    // std::copy does not check the target's size, so the list must not be longer than t.epc; the
    // callers pass 12 bytes.
    std::copy(epc.begin(), epc.end(), t.epc.begin());
    // Every tag gets the same TID, 0xA0 to 0xA7, which AnswersAreTestedAndTaken expects back from
    // the TID command.
    for (int i = 0; i < 8; ++i)
        t.tid[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
    return t;
}

// Texts the callback received, waited for with a bound.
struct Log {
    // Guards both vectors. on_tag fills them on the monitor's thread while the test reads them, so
    // a test that looks at texts or values directly must hold this lock.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    // values[k] belongs to texts[k]: on_tag appends to both under one lock, so the two vectors
    // have equal length whenever the lock is free.
    std::vector<uint32_t> values;
    bool wait_count(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested before the first wait, so records logged earlier count too. The
        // result is false only if fewer than n texts are there when the time is up.
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return texts.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return texts.size();
    }
};
// The driver's callback takes only a text and a number, so the log is reached through this global.
// It must be set before a callback can run, since on_tag uses it unchecked.
Log *g_log = nullptr;
void on_tag(const char *text, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_log->m);
    g_log->texts.emplace_back(text);
    g_log->values.push_back(value);
    g_log->cv.notify_all();
}

// Takes a single count at this moment. A thread that is just ending may still be included, so
// HangUpEndsTheMonitorWithOneLine polls it through eventually().
int monitor_threads()
{
    return threads_named("rfid900M-mon");
}
// The monitor threads left once those that were joined are gone (at most `most`).
int monitor_threads_settled(int most)
{
    return threads_named_settled("rfid900M-mon", most);
}

// Polls cond every 5 ms until it holds or ms have passed. The condition is tested before the
// clock, so it runs at least once, even with a limit of 0.
bool eventually(const std::function<bool()> &cond, int ms = 5000)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Adds a fresh Log and the start() step to the simulator fixture. GoogleTest builds a new fixture
// object for each test, so no texts carry over from one test to the next.
class Uhf900Test : public Uhf900SimTest
{
protected:
    void SetUp() override
    {
        // Set before the base class sets up, so the pointer is valid before a test can register a
        // callback.
        g_log = &log;
        Uhf900SimTest::SetUp();
    }
    void TearDown() override
    {
        // The base class tears down first, while g_log still points at the log, so a callback that
        // runs during the teardown does not meet a null pointer.
        Uhf900SimTest::TearDown();
        g_log = nullptr;
    }
    // Registers and waits for the start command; the frame list then starts empty.
    void start(rfid_read_cb cb = on_tag, uint32_t value = 7)
    {
        ASSERT_EQ(crfid_900M_multi_reader_register(cb, value), 0);
        // Registration makes the driver send the start command A0 03 FC 00 plus a checksum.
        // Waiting for it here keeps it from arriving after the list is cleared, where it would
        // upset the tests' frame counts.
        ASSERT_TRUE(reader->wait_frames(1, 5000));
        ASSERT_EQ(reader->frames()[0], frame({0xA0, 0x03, 0xFC, 0x00}));
        reader->clear_frames();
    }

    Log log;
};

TEST_F(Uhf900Test, EveryCommandSendsItsFrame)
{
    reader->set_tags({tag({0xE2, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
    // A record a minute leaves the line almost free for the commands; this test looks at what is
    // sent, not at what is read.
    reader->set_interval_ms(60000);
    start();
    // 0x1E2 does not fit a byte: the frame must carry 0xE2, its low byte.
    int epc_ints[12] = {0x1E2, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    int tid[8] = {};
    unsigned char out[256] = {};
    unsigned char words[4] = {0x12, 0x34, 0x56, 0x78};
    unsigned char values[2] = {9, 8};
    // One driver call and the exact frames it must put on the line, in order. The second byte of a
    // frame counts what follows it, checksum included: in A0 03 50 00 0D the 3 stands for 50 00
    // 0D. Lists given to frame() stop before the checksum.
    struct Case {
        const char *name;
        std::function<void()> call;
        std::vector<Bytes> frames;
    } cases[] = {
        {"stop", [] { crfid_900M_stop_reader(); }, {{0xA0, 0x03, 0x50, 0x00, 0x0D}}},
        {"reset", [] { crfid_900M_reset_reader(); }, {{0xA0, 0x03, 0x65, 0x00, 0xF8}}},
        {"version",
         [&] { crfid_900M_read_reader_version(0, out); },
         {{0xA0, 0x03, 0x6A, 0x00, 0xF3}}},
        {"set single, then reset",
         [] { crfid_900M_set_single_para(0, 1, 2, 0x10); },
         {{0xA0, 0x06, 0x60, 0x00, 0x01, 0x02, 0x10, 0xE7}, {0xA0, 0x03, 0x65, 0x00, 0xF8}}},
        {"inquire single",
         [&] { crfid_900M_inquire_single_para(1, 2, 3, out); },
         {frame({0xA0, 0x05, 0x61, 0x01, 0x02, 0x03})}},
        {"set multi, then reset",
         [&] { crfid_900M_set_multi_para(1, 2, 3, 4, values); },
         {frame({0xA0, 0x08, 0x62, 0x01, 0x02, 0x03, 0x04, 0x09, 0x08}),
          {0xA0, 0x03, 0x65, 0x00, 0xF8}}},
        {"inquire multi",
         [&] { crfid_900M_inquire_multi_para(1, 3, 2, 4, out); },
         {frame({0xA0, 0x06, 0x63, 0x01, 0x03, 0x02, 0x04})}},
        {"buzzer",
         [] { crfid_900M_buzzer_ctrl(0x101, 2); },
         {{0xA0, 0x04, 0xB0, 0x01, 0x02, 0xA9}}},
        {"reading EPC", [] { crfid_900M_reading_epc(); }, {{0xA0, 0x03, 0xA8, 0x00, 0xB5}}},
        {"init EPC", [] { rfid_900M_init_epc(); }, {{0xA0, 0x03, 0x99, 0x00, 0xC4}}},
        {"read single data",
         [&] { rfid_900M_read_epc_single_data(1, 2, 3, 4, out); },
         {frame({0xA0, 0x06, 0x80, 0x01, 0x02, 0x03, 0x04})}},
        {"get TID sends the low byte of each EPC int",
         [&] { crfid_900M_get_tid_data(1, epc_ints, tid); },
         {frame({0xA0, 0x0F, 0xAA, 0x01, 0xE2, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}},
        {"write single word",
         [] { crfid_900M_write_epc_single_word(0, 0, 0, 2, 0x12, 0x34); },
         {{0xA0, 0x09, 0x81, 0x00, 0x00, 0x00, 0x02, 0x01, 0x12, 0x34, 0x8D}}},
        {"write multi word, one word",
         [&] { crfid_900M_write_epc_multi_word(0, 0, 0, 2, 1, words); },
         {{0xA0, 0x09, 0x81, 0x00, 0x00, 0x00, 0x02, 0x01, 0x12, 0x34, 0x8D}}},
        {"write multi word, no words",
         [&] { crfid_900M_write_epc_multi_word(1, 2, 3, 4, 0, words); },
         {frame({0xA0, 0x07, 0x81, 0x01, 0x02, 0x03, 0x04, 0x00})}},
        {"write multi word 2",
         [&] { crfid_900M_write_epc_multi_word2(1, 2, 3, 2, words); },
         {frame({0xA0, 0x0A, 0xAB, 0x01, 0x02, 0x03, 0x02, 0x12, 0x34, 0x56, 0x78})}},
        {"quick write",
         [&] { crfid_900M_quick_write_epc(1, 1, words); },
         {frame({0xA0, 0x06, 0x9C, 0x01, 0x01, 0x12, 0x34})}},
        {"lock",
         [] { crfid_900M_lable_lock(1, 2, 3, 4, 5, 6); },
         {frame({0xA0, 0x08, 0xA5, 1, 2, 3, 4, 5, 6})}},
        {"unlock",
         [] { crfid_900M_lable_unlock(1, 2, 3, 4, 5, 6); },
         {frame({0xA0, 0x08, 0xA6, 1, 2, 3, 4, 5, 6})}},
        {"get RFID data",
         [] { EXPECT_EQ(crfid_900M_get_rfid_data(), 1); },
         {{0xA0, 0x03, 0xA6, 0x00, 0xB7}}},
        {"get RFID data again",
         [&] { crfid_900M_get_rfid_data_again(out); },
         {{0xA0, 0x03, 0xFF, 0x00, 0x5E}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must see only its own frames, because the comparison below starts at index 0.
        reader->clear_frames();
        c.call();
        ASSERT_TRUE(reader->wait_frames(c.frames.size(), 3000));
        const std::vector<Bytes> got = reader->frames();
        // An exact count, so a repeated attempt fails the case just as a lost frame does.
        ASSERT_EQ(got.size(), c.frames.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], c.frames[i]);
            // A whole frame adds up to 0 modulo 256. For stop, A0+03+50+00 is 0xF3, and the
            // checksum 0x0D brings it to 0x100. This tests the sum apart from the bytes that
            // frame() worked out.
            unsigned sum = 0;
            for (uint8_t b : got[i])
                sum += b;
            EXPECT_EQ(sum & 0xFF, 0u);
        }
    }
}

TEST_F(Uhf900Test, AnswersAreTestedAndTaken)
{
    reader->set_tags(
        {tag({0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB})});
    reader->set_interval_ms(60000);  // one record now and then: commands meet a quiet stream
    start();
    ASSERT_TRUE(log.wait_count(1));

    unsigned char v[2] = {};
    reader->set_version(0x03, 0x07);
    EXPECT_EQ(crfid_900M_read_reader_version(0, v), 1);
    EXPECT_EQ(v[0], 0x03);
    EXPECT_EQ(v[1], 0x07);

    unsigned char epc[12] = {};
    EXPECT_EQ(crfid_900M_epc_identify(epc), 1);
    const unsigned char want_epc[12] = {0x30, 0x11, 0x22, 0x33, 0x44, 0x55,
                                        0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
    EXPECT_EQ(std::memcmp(epc, want_epc, 12), 0);

    // The TID call takes the EPC as ints and gives the TID back as ints, so the bytes are widened
    // here first.
    int epc_ints[12];
    for (int i = 0; i < 12; ++i)
        epc_ints[i] = want_epc[i];
    int tid[8] = {};
    EXPECT_EQ(crfid_900M_get_tid_data(0, epc_ints, tid), 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(tid[i], 0xA0 + i);

    unsigned char value = 0;
    EXPECT_EQ(crfid_900M_set_single_para(1, 2, 3, 0x42), 1);
    // Setting a parameter also sends a reset, so reading 0x42 back shows that the value is still
    // there after that reset.
    EXPECT_EQ(crfid_900M_inquire_single_para(1, 2, 3, &value), 1);
    EXPECT_EQ(value, 0x42);
    unsigned char run[3] = {7, 8, 9}, back[3] = {};
    // The second argument is the number of values, here 3. Writing and inquiring use the same four
    // leading arguments, so the run must come back unchanged.
    EXPECT_EQ(crfid_900M_set_multi_para(1, 3, 2, 4, run), 1);
    EXPECT_EQ(crfid_900M_inquire_multi_para(1, 3, 2, 4, back), 1);
    EXPECT_EQ(std::memcmp(run, back, 3), 0);

    unsigned char word[2] = {};
    reader->set_data_word(0xBE, 0xEF);
    EXPECT_EQ(rfid_900M_read_epc_single_data(0, 0, 0, 0, word), 1);
    EXPECT_EQ(word[0], 0xBE);
    EXPECT_EQ(word[1], 0xEF);

    EXPECT_EQ(crfid_900M_write_epc_single_word(0, 0, 0, 2, 1, 2), 1);
    unsigned char words[2] = {1, 2};
    EXPECT_EQ(crfid_900M_write_epc_multi_word2(0, 0, 0, 1, words), 1);
    EXPECT_EQ(crfid_900M_quick_write_epc(0, 1, words), 1);
    EXPECT_EQ(crfid_900M_lable_lock(0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(crfid_900M_lable_unlock(0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(crfid_900M_buzzer_ctrl(1, 2), 1);
    EXPECT_EQ(crfid_900M_reading_epc(), 1);
    EXPECT_EQ(rfid_900M_init_epc(), 1);
    EXPECT_EQ(crfid_900M_stop_reader(), 1);
}

TEST_F(Uhf900Test, FailedAnswersUseTenAttemptsAndLeaveOutputs)
{
    // The reader does not stream. With the monitor running, only a whole answer frame (valid
    // length and checksum) is taken as an answer: other bytes stay in the tag stream.
    reader->fault_silent(1);
    start();
    // frames is the number of attempts the driver makes. A command is sent again until an answer
    // passes, ten times at most, so a lasting fault gives 10 and a fault in one answer gives 2.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::function<int()> call;
        int result;
        size_t frames;
    } cases[] = {
        {"nonzero status", [&] { reader->set_status(0x50, 0x01); },
         [] { return crfid_900M_stop_reader(); }, 0, 10},
        {"a stray byte before the answer is the stream's", [&] { reader->fault_stray(1); },
         [] { return crfid_900M_stop_reader(); }, 1, 1},
        {"a bad checksum is no answer: one more attempt", [&] { reader->fault_bad_checksum(1); },
         [] { return crfid_900M_stop_reader(); }, 1, 2},
        {"version answer of length 6 never passes",
         [&] {
             // Ten answers, one for each attempt, so that none falls back to the simulator's usual
             // answer. They are whole frames, but their length is 6 where a version answer has 5,
             // and v must keep 0x55 and 0x66.
             for (int i = 0; i < 10; ++i)
                 reader->push_raw_answer(frame({0xE0, 0x06, 0x6A, 0x00, 0x03, 0x07, 0x00}));
         },
         [] {
             unsigned char v[2] = {0x55, 0x66};
             const int r = crfid_900M_read_reader_version(0, v);
             EXPECT_EQ(v[0], 0x55);
             EXPECT_EQ(v[1], 0x66);
             return r;
         },
         0, 10},
        {"write result 0x9C fails", [&] { reader->set_write_result(0x81, 0x9C); },
         [] { return crfid_900M_write_epc_single_word(0, 0, 0, 2, 1, 2); }, 0, 10},
        {"bytes without a header are no answer",
         [&] {
             // This holds the success result 0x9B, but starts with 0x55 instead of a header, so it
             // must not pass. Only one is queued, and the second attempt gets the usual answer.
             reader->push_raw_answer({0x55, 0x04, 0x81, 0x00, 0x00, 0x9B});
         },
         [] { return crfid_900M_write_epc_single_word(0, 0, 0, 2, 1, 2); }, 1, 2},
        {"set passes but the reset after it fails", [&] { reader->set_status(0x65, 0x01); },
         [] { return crfid_900M_set_single_para(0, 1, 2, 3); }, 0, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reader->clear_frames();
        // Status and write result stay set in the simulator, so they go back to passing values
        // before arrange() puts in the next fault. In the last case the set takes 1 frame and the
        // failing reset 10, which makes 11.
        reader->set_status(0x50, 0);
        reader->set_status(0x65, 0);
        reader->set_write_result(0x81, 0x9B);
        c.arrange();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(reader->frame_count(), c.frames);
    }
}

TEST_F(Uhf900Test, CountsThatDoNotFitAreRefusedWithoutSending)
{
    start();
    unsigned char data[600] = {};
    // The length byte must hold 2 * count + 7, and 125 words would need 257.
    EXPECT_EQ(crfid_900M_write_epc_multi_word(0, 0, 0, 0, 125, data), 0);
    EXPECT_EQ(crfid_900M_write_epc_multi_word(0, 0, 0, 0, -1, data), 0);
    // This frame has one byte less beside its words: 2 * 125 + 6 = 256, just one too many.
    EXPECT_EQ(crfid_900M_write_epc_multi_word2(0, 0, 0, 125, data), 0);
    // The length here is 2 * count + 4, so 126 words give 256.
    EXPECT_EQ(crfid_900M_quick_write_epc(0, 126, data), 0);
    // One byte per value plus 6: 250 values give 256.
    EXPECT_EQ(crfid_900M_set_multi_para(0, 250, 0, 0, data), 0);
    // An inquiry carries no values, but the count itself travels in one byte, and 256 does not
    // fit.
    EXPECT_EQ(crfid_900M_inquire_multi_para(0, 256, 0, 0, data), 0);
    EXPECT_EQ(crfid_900M_stop_reader(), 1);
    const std::vector<Bytes> got = reader->frames();
    ASSERT_EQ(got.size(), 1u);  // only the stop
    EXPECT_EQ(got[0][2], 0x50);
    // The largest counts that fit go out whole.
    reader->clear_frames();
    EXPECT_EQ(crfid_900M_write_epc_multi_word(0, 0, 0, 0, 124, data), 1);
    ASSERT_EQ(reader->frame_count(), 1u);
    // 124 words take 248 bytes and the rest of the frame 9, so 257 in all. The length byte leaves
    // out the header and itself, which gives 255, the largest value it can hold.
    EXPECT_EQ(reader->frames()[0].size(), 2u * 124 + 9);
    EXPECT_EQ(reader->frames()[0][1], 255);
}

TEST_F(Uhf900Test, GetRfidDataAgainTakesOnlyReceivedRecords)
{
    // The tags differ only in their last byte, 0x10 to 0x19, so a record copied to the wrong place
    // is noticed.
    std::vector<UhfTag> ten;
    for (uint8_t k = 0; k < 10; ++k)
        ten.push_back(tag({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                           static_cast<uint8_t>(0x10 + k)}));
    start();
    // Without the tag stream, the records that reach the buffer can only come from the answer to
    // the command.
    reader->set_streaming(false);
    // The result is 0 when all ten records came and 12 when fewer did; copied is the number of
    // EPCs expected in the buffer.
    struct Case {
        const char *name;
        std::vector<UhfTag> tags;
        int result;
        size_t copied;
    } cases[] = {
        {"no tags", {}, 12, 0},
        {"one tag", {ten[0]}, 12, 1},
        {"ten tags", ten, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reader->set_tags(c.tags);
        unsigned char out[120];
        // The 0xCC filling tells bytes the driver wrote from bytes it left alone.
        std::memset(out, 0xCC, sizeof out);
        EXPECT_EQ(crfid_900M_get_rfid_data_again(out), c.result);
        for (size_t k = 0; k < c.copied; ++k)
            EXPECT_EQ(std::memcmp(out + 12 * k, c.tags[k].epc.data(), 12), 0);
        // After the last received record one blank record of 12 zeros is written, and nothing
        // beyond it. With one tag, bytes 0 to 11 are its EPC, 12 to 23 are zero and 24 to 119 keep
        // 0xCC. Ten tags fill all 120 bytes and leave no room for a blank.
        if (c.copied < 10) {
            for (size_t i = 12 * c.copied; i < 12 * c.copied + 12; ++i)
                EXPECT_EQ(out[i], 0);
            for (size_t i = 12 * c.copied + 12; i < 120; ++i)
                EXPECT_EQ(out[i], 0xCC);
        }
    }
    // A short answer: its head and one record, then the frame ends.
    // E0 LEN FF 00 00 01 30 00, the 12 EPC bytes, 00 00 50.
    Bytes head{0xE0, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x30, 0x00, 0,    0,    0,   0,
               0,    0,    0,    0,    0,    0,    0,    0,    0x00, 0x00, 0x50};
    std::copy(ten[3].epc.begin(), ten[3].epc.end(), head.begin() + 8);
    // The length counts the 21 bytes after it plus the checksum still to be added: 23 - 1 = 22.
    head[1] = static_cast<uint8_t>(head.size() - 1);
    reader->push_raw_answer(frame(head));
    unsigned char out[120];
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(crfid_900M_get_rfid_data_again(out), 12);
    EXPECT_EQ(std::memcmp(out, ten[3].epc.data(), 12), 0);
    for (int i = 12; i < 24; ++i)
        EXPECT_EQ(out[i], 0);
}

TEST_F(Uhf900Test, SilentReaderCostsTenByteWaits)
{
    start();
    // Set only after start(), so the start command is still answered. The number covers the ten
    // attempts and the extra command at the end.
    reader->fault_silent(100);
    const auto t0 = Clock::now();
    EXPECT_EQ(crfid_900M_stop_reader(), 0);
    const auto took = Clock::now() - t0;
    // Ten attempts wait about one second each for a first byte. The upper bound leaves room for a
    // loaded machine but would catch a second wait in each attempt.
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_LT(took, std::chrono::seconds(14));
    EXPECT_EQ(reader->frame_count(), 10u);
    unsigned char out[120];
    EXPECT_EQ(crfid_900M_get_rfid_data_again(out), 12);  // one wait, nothing received
}

TEST_F(Uhf900Test, MonitorCutsTheStreamIntoRecords)
{
    // The answer to the start command heads the stream; noise before it is skipped, and so is
    // a data header that does not begin a whole start answer.
    reader->push_raw_answer({0x11, 0xE0, 0x22, 0xE0, 0x04, 0xFC, 0x00, 0x00, 0x20});
    // The queued bytes answer the start command sent here. 0x11 is skipped, the E0 before 0x22
    // begins no start answer, and E0 04 FC 00 00 20 adds up to 0x200, so it passes and records are
    // cut from the byte after it.
    start(on_tag, 42);
    // A record has 17 bytes: two in front, the 12 EPC bytes at 2 to 13, and three behind. Only the
    // EPC reaches the text.
    const Bytes r1{0x30, 0x00, 0x30, 0x00, 0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03};
    const Bytes r2{0x30, 0x00, 0xE2, 0x00, 0x44, 0x69, 0x69, 0x07, 0x00,
                   0x70, 0x05, 0x80, 0xD6, 0x16, 0,    0,    0};
    reader->inject(r1);
    ASSERT_TRUE(log.wait_count(1));
    reader->inject(Bytes(r2.begin(), r2.end() - 1));  // 16 bytes: no record yet
    reader->inject({r2.back()});
    ASSERT_TRUE(log.wait_count(2));
    std::lock_guard<std::mutex> lock(log.m);
    // Each EPC byte is printed in hex without a leading zero: 30 00 0A 01 and eight zeros become
    // 30, 0, a, 1 and 00000000. The text length therefore varies from tag to tag.
    EXPECT_EQ(log.texts, (std::vector<std::string>{"300a100000000", "e204469697070580d616"}));
    EXPECT_EQ(log.values, (std::vector<uint32_t>{42, 42}));
}

TEST_F(Uhf900Test, NullCallbackDropsRecordsAndCommandsStillWork)
{
    reader->set_tags({tag({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})});
    start(nullptr, 0);
    // No callback means no log to wait on, so progress is read from the simulator's own count of
    // records.
    ASSERT_TRUE(eventually([&] { return reader->records_streamed() > 1000; }));
    unsigned char v[2];
    EXPECT_EQ(crfid_900M_read_reader_version(0, v), 1);
}

TEST_F(Uhf900Test, CommandsWhileTheMonitorStreams)
{
    reader->set_tags({tag({0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
                      tag({0x31, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12})});
    start();
    ASSERT_TRUE(log.wait_count(100));
    for (int i = 0; i < 20; ++i) {
        unsigned char v[2] = {};
        ASSERT_EQ(crfid_900M_read_reader_version(0, v), 1) << i;
        EXPECT_EQ(v[0], 0x03);
        unsigned char epc[12] = {};
        ASSERT_EQ(crfid_900M_epc_identify(epc), 1) << i;
        EXPECT_EQ(epc[0], 0x30);
    }
    // Another hundred records after the commands show that the monitor goes on reading once they
    // are done.
    const size_t seen = log.count();
    ASSERT_TRUE(log.wait_count(seen + 100));
    // Every command took one attempt: no answer byte went to the monitor.
    EXPECT_EQ(reader->frame_count(), 40u);
    std::lock_guard<std::mutex> lock(log.m);
    for (const std::string &t : log.texts)
        ASSERT_TRUE(t == "30123456789ab" || t == "31123456789ac") << t;
}

// The callback issues a command while the line holds the rest of a record and more records:
// what the command reads meanwhile goes through the same cutter, so every record arrives whole
// and in order, and the command still gets its answer.
Bytes numbered_record(int i)
{
    // The record's number sits in the first EPC byte, so a lost, doubled or swapped record shows
    // in the texts.
    return {0x30, 0x00, static_cast<uint8_t>(0x40 + i), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x00,
            0x00, 0x50};
}
std::string numbered_text(int i)
{
    // Writes the hex byte 0x40 + i with decimal digits, which agrees only for i from 0 to 9:
    // record 7 starts with byte 0x47 and its text with 47.
    return std::to_string(40 + i) + "123456789ab";
}

// Shared by the test and the callback, with m guarding both flags. The test sets release to let
// the command go; result stays -1 until the command has run, then holds 1 for a correct version
// and 0 otherwise.
struct CallbackCommand {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int result = -1;
};
CallbackCommand g_cmd;  // outlives every monitor a failed test may leave running

void command_from_callback(const char *text, uint32_t value)
{
    // Logged before waiting, and on_tag has let go of the log's lock by then, so the test can see
    // record 0 while the callback is held up.
    on_tag(text, value);
    CallbackCommand &c = g_cmd;
    {
        std::unique_lock<std::mutex> lock(c.m);
        // Only one record issues the command. Later ones find result set and just log their text,
        // and the time limit lets the monitor go on if the test never releases it.
        if (c.result != -1 ||
            !c.cv.wait_for(lock, std::chrono::seconds(5), [&] { return c.release; }))
            return;
    }
    unsigned char v[2] = {};
    const int ok = crfid_900M_read_reader_version(0, v) == 1 && v[0] == 0x03 && v[1] == 0x07;
    std::lock_guard<std::mutex> lock(c.m);
    c.result = ok;
    c.cv.notify_all();
}

TEST_F(Uhf900Test, CommandFromTheCallbackLeavesTheRecordsWhole)
{
    CallbackCommand &cmd = g_cmd;
    reader->set_version(0x03, 0x07);
    start(command_from_callback);
    // The monitor reads record 0 and the head of record 1; its callback waits.
    Bytes head = numbered_record(0);
    const Bytes r1 = numbered_record(1);
    // Adds the first 5 bytes of record 1, so the driver has a partly read record in hand when the
    // command starts.
    head.insert(head.end(), r1.begin(), r1.begin() + 5);
    reader->inject(head);
    ASSERT_TRUE(log.wait_count(1));
    // The rest of record 1 and records 2 to 6 wait on the line when the command is written.
    const unsigned long long before = sim->bytes_out();
    // The 12 bytes left of record 1 and five whole records make 12 + 5 * 17 = 97 bytes.
    Bytes rest(r1.begin() + 5, r1.end());
    for (int i = 2; i <= 6; ++i) {
        const Bytes r = numbered_record(i);
        rest.insert(rest.end(), r.begin(), r.end());
    }
    reader->inject(rest);
    // The release must wait for this: if the command ran before the bytes were on the line, it
    // would meet no records ahead of its answer.
    ASSERT_TRUE(eventually([&] { return sim->bytes_out() >= before + rest.size(); }));
    {
        std::unique_lock<std::mutex> lock(cmd.m);
        cmd.release = true;
        cmd.cv.notify_all();
        // 15 seconds is more than ten attempts of one second, so even a command that fails reports
        // its result before the test gives up.
        ASSERT_TRUE(
            cmd.cv.wait_for(lock, std::chrono::seconds(15), [&] { return cmd.result != -1; }));
        EXPECT_EQ(cmd.result, 1);
    }
    Bytes later = numbered_record(7);
    const Bytes r8 = numbered_record(8);
    later.insert(later.end(), r8.begin(), r8.end());
    reader->inject(later);
    // The result is left unused on purpose: if a record is missing, the comparison below shows
    // which one.
    log.wait_count(9);
    std::vector<std::string> want;
    for (int i = 0; i <= 8; ++i)
        want.push_back(numbered_text(i));
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(log.texts, want);
}

// An answer that arrives while no command waits for it (after its command gave up) is no tag
// record: the records around it stay aligned.
TEST_F(Uhf900Test, LateAnswersBetweenRecordsAreNoRecords)
{
    start();
    const Bytes r1{0x30, 0x00, 0x30, 0x00, 0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03};
    const Bytes r2{0x30, 0x00, 0xE2, 0x00, 0x44, 0x69, 0x69, 0x07, 0x00,
                   0x70, 0x05, 0x80, 0xD6, 0x16, 0,    0,    0};
    // The answers are 7 and 6 bytes long, not 17, so taking either for record bytes would shift
    // every record after it.
    Bytes line = r1;
    for (const Bytes &late :
         {frame({0xE0, 0x05, 0x6A, 0x00, 0x03, 0x07}), frame({0xE4, 0x04, 0x50, 0x00, 0x00})}) {
        line.insert(line.end(), late.begin(), late.end());
        line.insert(line.end(), r2.begin(), r2.end());
    }
    reader->inject(line);
    ASSERT_TRUE(log.wait_count(3));
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(log.texts, (std::vector<std::string>{"300a100000000", "e204469697070580d616",
                                                   "e204469697070580d616"}));
}

TEST_F(Uhf900Test, UnregisterStopsTheMonitorAtOnce)
{
    reader->set_tags({tag({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})});
    start();
    ASSERT_TRUE(log.wait_count(10));
    const auto t0 = Clock::now();
    EXPECT_EQ(crfid_900M_multi_reader_unregister(), 0);
    // Well under the one-second wait for a byte, so the monitor must be woken rather than left to
    // time out.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(monitor_threads_settled(0), 0);
    const size_t after = log.count();
    reader->inject({0xE0, 0, 0, 0, 0, 0});
    unsigned char v[2];
    EXPECT_EQ(crfid_900M_read_reader_version(0, v), 0);  // no device: fails at once
    // The bytes injected after the monitor ended must not reach the callback.
    EXPECT_EQ(log.count(), after);
}

TEST_F(Uhf900Test, UnregisterEndsAWaitingCommandAtOnce)
{
    start();
    reader->fault_silent(100);
    std::atomic<int> result{-1};
    const auto t0 = Clock::now();
    std::thread cmd([&] { result = crfid_900M_stop_reader(); });
    // The command must be on the line before the unregistration; otherwise the test would not meet
    // a command that is waiting.
    ASSERT_TRUE(reader->wait_frames(1, 3000));
    EXPECT_EQ(crfid_900M_multi_reader_unregister(), 0);
    cmd.join();
    EXPECT_EQ(result.load(), 0);
    // Left alone, the silent reader would keep this command busy for about ten seconds.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
}

void unregister_from_callback(const char *text, uint32_t value)
{
    on_tag(text, value);
    // Runs on the monitor's own thread, and a thread cannot join itself, so this path differs from
    // an unregistration made by the test thread.
    crfid_900M_multi_reader_unregister();
}

TEST_F(Uhf900Test, UnregisterFromTheCallbackEndsTheMonitor)
{
    reader->set_tags({tag({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})});
    start(unregister_from_callback, 3);
    ASSERT_TRUE(log.wait_count(1));
    EXPECT_EQ(monitor_threads_settled(0), 0);
    // The simulator has more records to send, but none may be delivered after the callback has
    // unregistered.
    EXPECT_EQ(log.count(), 1u);
    start();  // and a new registration works
    ASSERT_TRUE(log.wait_count(2));
    EXPECT_EQ(monitor_threads_settled(1), 1);
}

TEST_F(Uhf900Test, QuickReRegistrationLeavesOneMonitor)
{
    // Six silent answers match six start commands, one from start() and five from the loop, so the
    // version command at the end is answered.
    reader->fault_silent(6);  // no stream: the last registration's commands meet a quiet line
    start();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(crfid_900M_multi_reader_register(on_tag, 1), 0);
    EXPECT_EQ(monitor_threads_settled(1), 1);
    unsigned char v[2];
    EXPECT_EQ(crfid_900M_read_reader_version(0, v), 1);
}

TEST_F(Uhf900Test, ReRegistrationAlignsOnItsOwnStartAnswer)
{
    // The reader keeps streaming across registrations and answers every start command 6 ms
    // late: the answer to the previous start command arrives after the new registration's
    // flush. Every record of every registration must still be cut on its boundaries.
    const UhfTag a = tag({0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    const UhfTag b = tag({0x31, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12});
    reader->set_tags({a, b});
    reader->set_start_delay_ms(6);
    int clean = 0;
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        // A registration, and at once another (every other round after an unregistration):
        // the first one's start answer is still on its way.
        ASSERT_EQ(crfid_900M_multi_reader_register(on_tag, 1000), 0);
        // Odd rounds unregister between the two registrations and even rounds replace the first
        // one directly, so both ways of ending a monitor are covered.
        if (i % 2 == 1)
            crfid_900M_multi_reader_unregister();
        ASSERT_EQ(crfid_900M_multi_reader_register(on_tag, static_cast<uint32_t>(i)), 0);
        {
            std::lock_guard<std::mutex> lock(log.m);
            // Cleared only once the second registration has returned. A record still delivered for
            // the first would carry 1000, which no round number from 0 to 19 equals, and would
            // spoil the round.
            log.texts.clear();
            log.values.clear();
        }
        ASSERT_TRUE(log.wait_count(200)) << i;
        std::lock_guard<std::mutex> lock(log.m);
        bool ok = true;
        for (size_t k = 0; k < log.texts.size(); ++k)
            ok = ok && (log.texts[k] == "30123456789ab" || log.texts[k] == "31123456789ac") &&
                 log.values[k] == static_cast<uint32_t>(i);
        clean += ok;
    }
    EXPECT_EQ(clean, rounds);
}

TEST_F(Uhf900Test, HangUpEndsTheMonitorWithOneLine)
{
    start();
    testing::internal::CaptureStdout();
    sim->hang_up();
    const bool ended = eventually([] { return monitor_threads() == 0; });
    // The capture ends before the first check, so the messages of a failing check are not
    // swallowed by it.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_EQ(out, "read the serial error\n");
    const auto t0 = Clock::now();
    EXPECT_EQ(crfid_900M_stop_reader(), 0);
    // Far less than ten one-second attempts: after a hang-up the command must give up early.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

TEST(Uhf900Device, SetterCopiesOrRefusesAndOpenFailureNamesThePath)
{
    EXPECT_EQ(crfid_900M_set_device(nullptr), -1);
    EXPECT_EQ(crfid_900M_set_device(""), -1);
    EXPECT_EQ(crfid_900M_set_device(std::string(300, 'x').c_str()), -1);
    char path[] = "/nonexistent/ttyUHF";
    ASSERT_EQ(crfid_900M_set_device(path), 0);
    path[1] = 'X';  // the driver kept its own copy
    testing::internal::CaptureStdout();
    // A descriptor still held in the variable is closed first, as the other drivers do.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int held = fd;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(crfid_900M_init(&fd), -1);
    EXPECT_EQ(fd, -1);
    // The number is kept in held because init sets fd to -1. EBADF shows that the old descriptor
    // was really closed and not just forgotten.
    EXPECT_EQ(fcntl(held, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    // Registration returns 0 although the device cannot be opened; the failure shows only in the
    // printed lines, and no monitor thread stays behind.
    EXPECT_EQ(crfid_900M_multi_reader_register(on_tag, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "/nonexistent/ttyUHF:9600, 8, 1, n:No such file or directory\n";
    EXPECT_EQ(out, "set the serial option\n" + line + "set the serial option\n" + line);
    EXPECT_EQ(monitor_threads_settled(0), 0);
    unsigned char v[2];
    EXPECT_EQ(crfid_900M_read_reader_version(0, v), 0);
    EXPECT_EQ(crfid_900M_multi_reader_unregister(), 0);
    EXPECT_EQ(check_sum(nullptr, 0), 0);
    unsigned char stop[] = {0xA0, 0x03, 0x50, 0x00};
    // The four bytes add up to 0xF3, and 0x100 - 0xF3 = 0x0D.
    EXPECT_EQ(check_sum(stop, 4), 0x0D);
}

TEST(Uhf900Receive, OverAPseudoTerminal)
{
    reader_sim::Pty pty;
    ASSERT_TRUE(pty.open("9600, 8, 1, n"));
    int fd = -1;
    ASSERT_EQ(serial_start(&fd, pty.path().c_str(), "9600, 8, 1, n"), 0);
    unsigned char buf[50] = {};
    const unsigned char answer[] = {0xE4, 0x04, 0x50, 0x00, 0x00, 0x12};
    ASSERT_EQ(write(pty.master(), answer, sizeof answer), 6);
    // The length byte 4 covers 50 00 00 12, so the frame is complete after six bytes. Its sum is
    // 0x14A, not a multiple of 256: this call goes by length and leaves the checksum to others.
    EXPECT_EQ(crfid_900M_read_serial(fd, buf, sizeof buf, 1000), 0);
    EXPECT_EQ(std::memcmp(buf, answer, 6), 0);

    // Length 0: the frame never completes; the receive ends after a one-second gap.
    const unsigned char zero[] = {0xE4, 0x00, 0x50, 0x00, 0x00, 0x12};
    ASSERT_EQ(write(pty.master(), zero, sizeof zero), 6);
    auto t0 = Clock::now();
    // A length of 0 is never reached by counting, so after the six bytes only the 1000 ms gap ends
    // the call.
    EXPECT_EQ(crfid_900M_read_serial(fd, buf, sizeof buf, 1000), -1);
    auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::milliseconds(2500));

    // Bytes that keep coming without completing a frame: the receive ends after 3 s.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const unsigned char b = 0x00;
        // The header is followed by 0x00 as length, as in the case above, but a byte every 50 ms
        // keeps the one-second gap from ever occurring, so only the overall limit can end the
        // receive.
        ssize_t r = write(pty.master(), "\xE4", 1);
        (void)r;
        while (!stop) {
            r = write(pty.master(), &b, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    t0 = Clock::now();
    EXPECT_EQ(crfid_900M_read_serial(fd, buf, sizeof buf, 1000), -1);
    took = Clock::now() - t0;
    // Must come before the join, because the feeder loops until it sees the flag. The checks on
    // the time follow after the join.
    stop = true;
    feeder.join();
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(crfid_900M_read_serial(-1, buf, sizeof buf, 1000), -1);
    serial_stop(&fd);
}

}  // namespace
