// SPDX-License-Identifier: MIT
// 900 MHz commands against answers that are whole frames but not the answer they wait for
// (another header, another command code, a nonzero status), and arguments refused before
// anything is sent.
#include "sim.h"
#include "tagreader/rfid_900M.h"
#include "test_bytes.h"
#include "uhf900.h"
#include "uhf900_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using reader_sim::ReaderSim;
using reader_sim::Uhf900;

class Uhf900ReplyErrors : public Uhf900SimTest
{
protected:
    void SetUp() override
    {
        Uhf900SimTest::SetUp();
        if (HasFatalFailure())
            return;
        reader_sim::UhfTag tag;
        for (int i = 0; i < 12; ++i)
            tag.epc[static_cast<size_t>(i)] = static_cast<uint8_t>(0xE0 + i);
        for (int i = 0; i < 8; ++i)
            tag.tid[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
        reader->set_tags({tag});
        // No stream: the start command goes unanswered, so every byte on the line is an answer.
        reader->fault_silent(1);
        ASSERT_EQ(crfid_900M_multi_reader_register(nullptr, 0), 0);
        ASSERT_TRUE(reader->wait_frames(1, 5000));
        reader->clear_frames();
    }
};

struct WrongAnswer {
    const char *name;
    Bytes body;  // header and what follows the length byte, checksum left out
    std::function<int()> call;
    size_t frames;  // the refused attempt, the one that passes, and any command that follows
};

// Each command first gets a whole answer frame that is not its answer: it must try again (one
// more frame on the line) and take the reader's real answer, not the refused one.
TEST_F(Uhf900ReplyErrors, AnswerThatIsNotTheCommandsIsRefusedAndTheNextAttemptPasses)
{
    unsigned char version[2] = {};
    unsigned char value = 0;
    unsigned char values[4] = {};
    unsigned char epc[12] = {};
    unsigned char word[2] = {};
    int epc_in[12];
    for (int i = 0; i < 12; ++i)
        epc_in[i] = 0xE0 + i;  // the tag's EPC
    int tid[8] = {};
    unsigned char words[4] = {1, 2, 3, 4};
    const WrongAnswer cases[] = {
        {"stop: data header", {0xE0, 0x50, 0x00, 0x00}, [] { return crfid_900M_stop_reader(); }, 2},
        {"stop: answer of another command",
         {0xE4, 0x65, 0x00, 0x00},
         [] { return crfid_900M_stop_reader(); },
         2},
        {"reset: status 1", {0xE4, 0x65, 0x00, 0x01}, [] { return crfid_900M_reset_reader(); }, 2},
        {"reading: status header",
         {0xE4, 0xA8, 0x00, 0x00},
         [] { return crfid_900M_reading_epc(); },
         2},
        {"reading: status 1", {0xE0, 0xA8, 0x00, 0x01}, [] { return crfid_900M_reading_epc(); }, 2},
        {"reading: other code",
         {0xE0, 0xB0, 0x00, 0x00},
         [] { return crfid_900M_reading_epc(); },
         2},
        {"init: data header", {0xE0, 0x99, 0x00, 0x00}, [] { return rfid_900M_init_epc(); }, 2},
        {"init: other code", {0xE4, 0xA5, 0x00, 0x00}, [] { return rfid_900M_init_epc(); }, 2},
        {"version: status header",
         {0xE4, 0x6A, 0x00, 0x00},
         [&] { return crfid_900M_read_reader_version(0, version); },
         2},
        {"version: other code",
         {0xE0, 0x63, 0x00, 0x09, 0x09},
         [&] { return crfid_900M_read_reader_version(0, version); },
         2},
        {"set single: data header",
         {0xE0, 0x60, 0x00, 0x00},
         [] { return crfid_900M_set_single_para(0, 1, 2, 3); },
         3},
        {"set single: other code",
         {0xE4, 0x61, 0x00, 0x00},
         [] { return crfid_900M_set_single_para(0, 1, 2, 3); },
         3},
        {"set single: status 1",
         {0xE4, 0x60, 0x00, 0x01},
         [] { return crfid_900M_set_single_para(0, 1, 2, 3); },
         3},
        {"inquire single: status header",
         {0xE4, 0x61, 0x00, 0x00},
         [&] { return crfid_900M_inquire_single_para(0, 1, 2, &value); },
         2},
        {"inquire single: other code",
         {0xE0, 0x62, 0x00, 0x00, 0x07},
         [&] { return crfid_900M_inquire_single_para(0, 1, 2, &value); },
         2},
        {"set multi: data header",
         {0xE0, 0x62, 0x00, 0x00},
         [&] { return crfid_900M_set_multi_para(0, 2, 0, 0, words); },
         3},
        {"set multi: other code",
         {0xE4, 0x60, 0x00, 0x00},
         [&] { return crfid_900M_set_multi_para(0, 2, 0, 0, words); },
         3},
        {"set multi: status 1",
         {0xE4, 0x62, 0x00, 0x01},
         [&] { return crfid_900M_set_multi_para(0, 2, 0, 0, words); },
         3},
        {"inquire multi: status header",
         {0xE4, 0x63, 0x00, 0x00},
         [&] { return crfid_900M_inquire_multi_para(0, 2, 0, 0, values); },
         2},
        {"inquire multi: other code",
         {0xE0, 0x61, 0x00, 0x00},
         [&] { return crfid_900M_inquire_multi_para(0, 2, 0, 0, values); },
         2},
        {"buzzer: status header",
         {0xE4, 0xB0, 0x00, 0x00},
         [] { return crfid_900M_buzzer_ctrl(1, 2); },
         2},
        {"buzzer: status 1",
         {0xE0, 0xB0, 0x00, 0x01},
         [] { return crfid_900M_buzzer_ctrl(1, 2); },
         2},
        {"identify: status header",
         {0xE4, 0x82, 0x00, 0x00},
         [&] { return crfid_900M_epc_identify(epc); },
         2},
        {"read word: status header",
         {0xE4, 0x80, 0x00, 0x00},
         [&] { return rfid_900M_read_epc_single_data(0, 1, 2, 1, word); },
         2},
        {"tid: status header",
         {0xE4, 0xAA, 0x00, 0x00},
         [&] { return crfid_900M_get_tid_data(0, epc_in, tid); },
         2},
        {"tid: status 1",
         {0xE0, 0xAA, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
         [&] { return crfid_900M_get_tid_data(0, epc_in, tid); },
         2},
        {"write words: status 1",
         {0xE0, 0x81, 0x00, 0x01, 0x9B},
         [&] { return crfid_900M_write_epc_multi_word(0, 1, 2, 2, 1, words); },
         2},
        {"write words 2: status 1",
         {0xE0, 0xAB, 0x00, 0x01, 0x71},
         [&] { return crfid_900M_write_epc_multi_word2(0, 1, 2, 1, words); },
         2},
        {"quick write: status header",
         {0xE4, 0x9C, 0x00, 0x00},
         [&] { return crfid_900M_quick_write_epc(0, 1, words); },
         2},
        {"quick write: status 1",
         {0xE0, 0x9C, 0x00, 0x01},
         [&] { return crfid_900M_quick_write_epc(0, 1, words); },
         2},
        {"lock: data header",
         {0xE0, 0xA5, 0x00, 0x00},
         [] { return crfid_900M_lable_lock(0, 0, 0, 0, 0, 0); },
         2},
        {"unlock: status 1",
         {0xE4, 0xA6, 0x00, 0x01},
         [] { return crfid_900M_lable_unlock(0, 0, 0, 0, 0, 0); },
         2},
    };
    for (const WrongAnswer &c : cases) {
        SCOPED_TRACE(c.name);
        reader->clear_frames();
        reader->push_raw_answer(answer(c.body));
        EXPECT_EQ(c.call(), 1);
        EXPECT_EQ(reader->frame_count(), c.frames);
    }
    // What was taken is the reader's answer, not the refused one (whose bytes were zero).
    EXPECT_EQ(epc[0], 0xE0);
    EXPECT_EQ(epc[11], 0xEB);
    EXPECT_EQ(tid[7], 0xA7);
    EXPECT_EQ(version[0], 0x03);
    EXPECT_EQ(version[1], 0x07);
}

// A parameter write is followed by a reset; a write the reader keeps refusing is not, and a
// refused reset fails the whole call.
TEST_F(Uhf900ReplyErrors, RefusedParameterWriteSendsNoReset)
{
    unsigned char values[2] = {1, 2};
    const struct {
        const char *name;
        uint8_t refused_code;
        std::function<int()> call;
        size_t frames;
    } cases[] = {
        {"single, set refused", 0x60, [] { return crfid_900M_set_single_para(0, 1, 2, 3); }, 10},
        {"multi, set refused", 0x62, [&] { return crfid_900M_set_multi_para(0, 2, 0, 0, values); },
         10},
        {"multi, reset refused", 0x65,
         [&] { return crfid_900M_set_multi_para(0, 2, 0, 0, values); }, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reader->clear_frames();
        reader->set_status(c.refused_code, 0x01);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(reader->frame_count(), c.frames);
        reader->set_status(c.refused_code, 0x00);
    }
}

// The reader is unplugged while a command waits for its answer (the monitor running): the wait
// ends at the hang-up and the command's remaining attempts fail at once, instead of each
// waiting out its answer bound.
TEST_F(Uhf900ReplyErrors, HangUpWhileACommandWaitsEndsItAtOnce)
{
    reader->fault_silent(100);
    std::thread unplug([&] {
        if (reader->wait_frames(1, 5000))
            sim->hang_up();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(crfid_900M_stop_reader(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    unplug.join();
    EXPECT_GE(reader->frame_count(), 1u);
}

// Null outputs and counts that do not fit: 0 without a frame on the line. A count of zero needs
// no buffer.
TEST_F(Uhf900ReplyErrors, RefusedArgumentsSendNothing)
{
    unsigned char buf[300] = {};
    int ints[12] = {};
    const struct {
        const char *name;
        std::function<int()> call;
    } refused[] = {
        {"version without output", [] { return crfid_900M_read_reader_version(0, nullptr); }},
        {"inquire single without output",
         [] { return crfid_900M_inquire_single_para(0, 0, 0, nullptr); }},
        {"set multi: negative count", [&] { return crfid_900M_set_multi_para(0, -1, 0, 0, buf); }},
        {"set multi: values missing",
         [] { return crfid_900M_set_multi_para(0, 1, 0, 0, nullptr); }},
        {"inquire multi: negative count",
         [&] { return crfid_900M_inquire_multi_para(0, -1, 0, 0, buf); }},
        {"inquire multi: output missing",
         [] { return crfid_900M_inquire_multi_para(0, 1, 0, 0, nullptr); }},
        {"identify without output", [] { return crfid_900M_epc_identify(nullptr); }},
        {"read word without output",
         [] { return rfid_900M_read_epc_single_data(0, 0, 0, 0, nullptr); }},
        {"tid: epc missing", [&] { return crfid_900M_get_tid_data(0, nullptr, ints); }},
        {"tid: output missing", [&] { return crfid_900M_get_tid_data(0, ints, nullptr); }},
        {"write words: data missing",
         [] { return crfid_900M_write_epc_multi_word(0, 0, 0, 0, 1, nullptr); }},
        {"write words 2: negative count",
         [&] { return crfid_900M_write_epc_multi_word2(0, 0, 0, -1, buf); }},
        {"write words 2: data missing",
         [] { return crfid_900M_write_epc_multi_word2(0, 0, 0, 1, nullptr); }},
        {"quick write: negative count", [&] { return crfid_900M_quick_write_epc(0, -1, buf); }},
        {"quick write: data missing", [] { return crfid_900M_quick_write_epc(0, 1, nullptr); }},
        {"tag list without output", [] { return crfid_900M_get_rfid_data_again(nullptr); }},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0);
    }
    EXPECT_EQ(reader->frame_count(), 0u);

    EXPECT_EQ(crfid_900M_set_multi_para(0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(crfid_900M_inquire_multi_para(0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(crfid_900M_write_epc_multi_word(0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(crfid_900M_quick_write_epc(0, 0, nullptr), 1);
    EXPECT_EQ(reader->frame_count(), 5u);  // the set is followed by a reset
}

TEST(Uhf900Direct, ChecksumAndReceiveRefuseMissingBuffers)
{
    unsigned char bytes[3] = {0xA0, 0x03, 0x50};
    EXPECT_EQ(check_sum(nullptr, 3), 0);
    EXPECT_EQ(check_sum(bytes, 0), 0);
    EXPECT_EQ(check_sum(bytes, 3), (0x100 - (0xA0 + 0x03 + 0x50) % 0x100) & 0xFF);
    EXPECT_EQ(crfid_900M_read_serial(0, nullptr, 10, 0), -1);
    EXPECT_EQ(crfid_900M_read_serial(0, bytes, -1, 0), -1);
    EXPECT_EQ(crfid_900M_init(nullptr), -1);
}

// Without a registration no device is open: every command fails at once, after its ten
// attempts, instead of waiting for answers on a line nobody opened.
TEST(Uhf900Direct, CommandsWithoutARegistrationFailAtOnce)
{
    unsigned char version[2] = {0x55, 0x66};
    EXPECT_EQ(crfid_900M_stop_reader(), 0);
    EXPECT_EQ(crfid_900M_read_reader_version(0, version), 0);
    EXPECT_EQ(version[0], 0x55);
    EXPECT_EQ(crfid_900M_get_rfid_data(), -1);
}

}  // namespace
