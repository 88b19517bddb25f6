// SPDX-License-Identifier: MIT
// The 13.56 MHz driver over a pseudo-terminal against the simulated card
// reader/writer: frames on the line, card operations, wrappers and faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card1356.h"
#include "raw.h"
#include "sim.h"
#include "tagreader/rfid_13_56M.h"
#include "test_bytes.h"

using reader_sim::Card1356;
using reader_sim::Card1356Reader;

namespace {

// Exercises both directions of the serial protocol: one fixture runs driver calls against a
// simulated reader and inspects its command log, the other feeds hand-made bytes to the receive
// function. Both create the simulator, give its path to crfid_13_56M_set_device and then call
// crfid_13_56M_init, which opens it. The receive position lives in driver globals that outlast a
// call, so the fixtures reset it. Operations return 0 for success, 1 for no usable reply, 2 for a
// refusal and 3 for an unknown purse letter; setup and the raw receive fail with -1.
const unsigned char kKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const unsigned char kDefaultKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The driver keeps its place in a half-received frame in these globals. Without the reset, a test
// that ends in mid-frame would make the first bytes of the next test look like a continuation.
void reset_receive_state()
{
    g_cPackageStarted = 0;
    g_b0x10Received = 0;
    g_cReceiveCounter = 0;
    g_cCheckSum0 = 0;
}

// The tests rely on the card built here: block 5 opens with kKey and holds B0 to BF, block 8 is a
// purse of 100 that opens with kDefaultKey, and block 12 opens with kKey.
class Rfid1356Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reader_sim::Options opt;
        opt.mode = "card1356";
        opt.cards = {"empty"};
        std::string error;
        sim_ = reader_sim::ReaderSim::create(opt, &error);
        ASSERT_TRUE(sim_) << error;
        reader_ = sim_->card1356();
        Card1356 card = Card1356::with_serial({0x11, 0x22, 0x33, 0x44});
        std::memcpy(card.keys[5].data(), kKey, 6);
        for (int i = 0; i < 16; ++i)
            card.blocks[5][static_cast<std::size_t>(i)] = static_cast<uint8_t>(0xB0 + i);
        card.set_value(8, 100);
        std::memcpy(card.keys[12].data(), kKey, 6);  // another sector's key
        reader_->add_card(card);
        reset_receive_state();
        // The path must be set before init, because the setter only stores it and init does the
        // opening.
        ASSERT_EQ(crfid_13_56M_set_device(sim_->path().c_str()), 0);
        ASSERT_EQ(crfid_13_56M_init(), 0);
    }
    void TearDown() override
    {
        // The driver lets go of its end before the simulator that provides the line is destroyed.
        // GoogleTest runs this even when a fatal assertion stopped SetUp early.
        crfid_13_56M_uninit();
        sim_.reset();
    }
    // Finds and selects the card.
    void select_card()
    {
        unsigned char serial[4] = {};
        ASSERT_EQ(crfid_13_56M_search_card(1, serial), 0);
        // Clearing the log here drops the search frames, so a later commands() list starts with
        // the operation under test.
        reader_->clear_log();
    }

    std::unique_ptr<reader_sim::ReaderSim> sim_;
    // Obtained from sim_ and not released here; it must not be used once TearDown has reset sim_.
    Card1356Reader *reader_ = nullptr;
};

// Every operation's frame as the reader receives it.
TEST_F(Rfid1356Test, FramesOnTheLine)
{
    const unsigned char serial[4] = {0x11, 0x22, 0x33, 0x44};
    unsigned char data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<unsigned char>(i);
    // The amount is 10000 (0x2710), low byte first. Its leading 0x10 is also the stuffing byte, so
    // it goes out twice, while the length stays 08 and the checksum adds it once: 08+4D+08+10+27 =
    // 94 for purse init.
    const unsigned char value[4] = {0x10, 0x27, 0x00, 0x00};
    unsigned char out[16] = {};
    // Calls through small lambdas so one table holds every operation.
    const std::vector<std::pair<const char *, std::pair<std::function<void()>, Bytes>>> cases = {
        {"search idle",
         {[] { crfid_13_56M_search_cmd(1); }, {0x02, 0x00, 0x00, 0x04, 0x46, 0x26, 0x70, 0x03}}},
        {"search wake-up",
         {[] { crfid_13_56M_search_cmd(0); }, {0x02, 0x00, 0x00, 0x04, 0x46, 0x52, 0x9C, 0x03}}},
        {"anti-collision",
         {[&] { crfid_13_56M_anti_cmd(out); }, {0x02, 0x00, 0x00, 0x04, 0x47, 0x04, 0x4F, 0x03}}},
        {"select",
         {[&] { crfid_13_56M_select_cmd(serial, out); },
          {0x02, 0x00, 0x00, 0x07, 0x48, 0x11, 0x22, 0x33, 0x44, 0xF9, 0x03}}},
        {"authenticate",
         {[&] { crfid_13_56M_auth_cmd(0x60, 4, kKey); },
          {0x02, 0x00, 0x00, 0x0B, 0x4A, 0x60, 0x04, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x88,
           0x03}}},
        {"read block 0x1FF sent as FF",
         {[&] { crfid_13_56M_read_cmd(0x1FF, out); },
          {0x02, 0x00, 0x00, 0x04, 0x4B, 0xFF, 0x4E, 0x03}}},
        {"write, 02 03 stuffed",
         {[&] { crfid_13_56M_write_cmd(5, data); },
          {0x02, 0x00, 0x00, 0x14, 0x4C, 0x05, 0x00, 0x01, 0x10, 0x02, 0x10, 0x03, 0x04,
           0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xDD, 0x03}}},
        {"purse init",
         {[&] { crfid_13_56M_purse_init_cmd(8, value); },
          {0x02, 0x00, 0x00, 0x08, 0x4D, 0x08, 0x10, 0x10, 0x27, 0x00, 0x00, 0x94, 0x03}}},
        {"purse read",
         {[&] { crfid_13_56M_purse_read_cmd(8, out); },
          {0x02, 0x00, 0x00, 0x04, 0x4E, 0x08, 0x5A, 0x03}}},
        {"purse decrement",
         {[&] { crfid_13_56M_purse_dec_cmd(8, value); },
          {0x02, 0x00, 0x00, 0x08, 0x4F, 0x08, 0x10, 0x10, 0x27, 0x00, 0x00, 0x96, 0x03}}},
        {"purse increment",
         {[&] { crfid_13_56M_purse_inc_cmd(8, value); },
          {0x02, 0x00, 0x00, 0x08, 0x50, 0x08, 0x10, 0x10, 0x27, 0x00, 0x00, 0x97, 0x03}}},
        {"purse to buffer",
         {[] { crfid_13_56M_purse2buf_cmd(8); }, {0x02, 0x00, 0x00, 0x04, 0x51, 0x08, 0x5D, 0x03}}},
        {"buffer to purse",
         {[] { crfid_13_56M_buf2purse_cmd(9); }, {0x02, 0x00, 0x00, 0x04, 0x52, 0x09, 0x5F, 0x03}}},
        {"halt: length stuffed",
         {[] { crfid_13_56M_halt_card(); }, {0x02, 0x00, 0x00, 0x10, 0x03, 0x29, 0x2C, 0x03}}},
        {"antenna",
         {[] { crfid_13_56M_set_antenna(1); }, {0x02, 0x00, 0x00, 0x04, 0x05, 0x01, 0x0A, 0x03}}},
        {"LEDs 01",
         {[] { crfid_13_56M_set_leds(1); }, {0x02, 0x00, 0x00, 0x04, 0x6A, 0x01, 0x6F, 0x03}}},
        {"LEDs A2: checksum stuffed",
         {[] { crfid_13_56M_set_leds(0xA2); },
          {0x02, 0x00, 0x00, 0x04, 0x6A, 0xA2, 0x10, 0x10, 0x03}}},
    };
    // The frame is 02, two zero bytes, length, command, data, checksum, 03. The length counts
    // itself through the checksum, and the checksum is the low byte of the sum from the length on:
    // 04+6A+A2 = 110 gives 10, which is then stuffed. Results of the calls are ignored because the
    // bytes sent are what matters here.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        reader_->clear_log();
        c.second.first();
        EXPECT_EQ(hex(reader_->received()), hex(c.second.second));
    }
    // The simulator parsed the frames as well, so this confirms that its own framing check agrees
    // with the expected bytes above.
    EXPECT_EQ(reader_->bad_frames(), 0u);
}

TEST_F(Rfid1356Test, SearchReadWriteAndHalt)
{
    unsigned char serial[4] = {};
    ASSERT_EQ(crfid_13_56M_search_card(1, serial), 0);
    EXPECT_EQ(hex(Bytes(serial, serial + 4)), "11 22 33 44 ");

    Rfid1356MBlock rec{};
    rec.key_type = 0x60;
    rec.block = 5;
    std::memcpy(rec.key, kKey, 6);
    ASSERT_EQ(crfid_13_56M_read_block(&rec), 0);
    EXPECT_EQ(rec.data[0], 0xB0);
    EXPECT_EQ(rec.data[15], 0xBF);

    // The block becomes 02 03 04 repeated, so the data passes through stuffing and unstuffing on
    // the way out and again on the way back.
    for (int i = 0; i < 16; ++i)
        rec.data[i] = static_cast<unsigned char>(0x02 + i % 3);  // framing bytes
    ASSERT_EQ(crfid_13_56M_write_block(&rec), 0);
    Rfid1356MBlock again = rec;
    // Clearing the copy makes sure that the comparison sees bytes brought by the second read, not
    // those left from the write.
    std::memset(again.data, 0, 16);
    ASSERT_EQ(crfid_13_56M_read_block(&again), 0);
    EXPECT_EQ(std::memcmp(again.data, rec.data, 16), 0);

    EXPECT_EQ(crfid_13_56M_set_leds(3), 0);
    EXPECT_EQ(reader_->leds(), 3);

    // A halted card answers only the wake-up request.
    ASSERT_EQ(crfid_13_56M_halt_card(), 0);
    EXPECT_EQ(crfid_13_56M_search_cmd(1), 2);
    EXPECT_EQ(crfid_13_56M_search_card(0, serial), 0);
}

TEST_F(Rfid1356Test, PurseOperations)
{
    select_card();
    Rfid1356MPurse p{};
    p.key_type = 0x60;
    p.block = 8;
    std::memcpy(p.key, kDefaultKey, 6);
    ASSERT_EQ(crfid_13_56M_read_purse(&p), 0);
    EXPECT_EQ(hex(Bytes(p.value, p.value + 4)), "64 00 00 00 ");  // 100

    // Each step works on the balance left by the one before: 0x64 + 0x10 = 0x74 for P, 0x74 - 0x03
    // = 0x71 for O, and M replaces the balance with 0x1002 whatever it was.
    struct Step {
        char op;
        uint32_t value;
        uint32_t after;
    } steps[] = {{'P', 0x10, 0x74}, {'O', 0x03, 0x71}, {'M', 0x1002, 0x1002}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.op);
        p.op = static_cast<unsigned char>(s.op);
        // Amounts travel low byte first: 0x1002 becomes 02 10 00 00, which also puts two framing
        // bytes into the amount.
        for (int i = 0; i < 4; ++i)
            p.value[i] = static_cast<unsigned char>(s.value >> (8 * i));
        ASSERT_EQ(crfid_13_56M_write_purse(&p), 0);
        // The same field is the operand of the write and the result of the read, so it is cleared
        // to keep the operand from passing as the balance.
        std::memset(p.value, 0, 4);
        ASSERT_EQ(crfid_13_56M_read_purse(&p), 0);
        uint32_t got = 0;
        for (int i = 3; i >= 0; --i)
            got = (got << 8) | p.value[i];
        EXPECT_EQ(got, s.after);
    }

    // The fields are key type, source block, target block and one key, which has to open both
    // blocks.
    Rfid1356MBackup b{0x60, 8, 9, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    ASSERT_EQ(crfid_13_56M_backup_purse(&b), 0);
    p.block = 9;
    ASSERT_EQ(crfid_13_56M_read_purse(&p), 0);
    EXPECT_EQ(hex(Bytes(p.value, p.value + 4)), "02 10 00 00 ");
}

// Outputs change only on success; wrappers stop at their first failed step.
TEST_F(Rfid1356Test, FailuresLeaveOutputsAndStopWrappers)
{
    select_card();
    Rfid1356MBlock rec{};
    rec.key_type = 0x60;
    rec.block = 5;
    std::memcpy(rec.key, kDefaultKey, 6);  // block 5 wants kKey
    std::memset(rec.data, 0x5A, 16);
    EXPECT_EQ(crfid_13_56M_read_block(&rec), 2) << "wrong key";
    EXPECT_EQ(rec.data[0], 0x5A);
    // The wrapper authenticates first; with that refused, the read command 0x4B never goes out.
    EXPECT_EQ(reader_->commands(), (std::vector<uint8_t>{0x4A}));

    select_card();
    Rfid1356MPurse p{};
    p.key_type = 0x60;
    p.block = 6;  // not a value block
    std::memcpy(p.key, kDefaultKey, 6);
    std::memset(p.value, 0x77, 4);
    EXPECT_EQ(crfid_13_56M_read_purse(&p), 2);
    EXPECT_EQ(p.value[0], 0x77);
    // Here the key is right, so the wrapper gets as far as the purse read 0x4E, and it is that
    // command the reader refuses.
    EXPECT_EQ(reader_->commands(), (std::vector<uint8_t>{0x4A, 0x4E}));

    select_card();
    p.op = 'X';
    p.block = 8;
    // Result 3 comes from the driver itself: authentication went through, then the letter matched
    // no operation and nothing more was sent.
    EXPECT_EQ(crfid_13_56M_write_purse(&p), 3);
    EXPECT_EQ(reader_->commands(), (std::vector<uint8_t>{0x4A})) << "no purse command for X";
    std::memcpy(p.key, kKey, 6);
    EXPECT_EQ(crfid_13_56M_write_purse(&p), 2) << "authentication fails before the letter counts";

    // Backup whose second authentication fails: source copied, target untouched.
    select_card();
    // The auto copy is taken before the backup runs, so the later comparison is against the old
    // contents and not against the live block.
    const auto target_before = reader_->card(0).blocks[12];
    Rfid1356MBackup b{0x60, 8, 12, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};  // block 12 wants kKey
    EXPECT_EQ(crfid_13_56M_backup_purse(&b), 2);
    // The sequence is authenticate source, purse to buffer, authenticate target. The absence of
    // 0x52 shows that the buffer was never written to block 12.
    EXPECT_EQ(reader_->commands(), (std::vector<uint8_t>{0x4A, 0x51, 0x4A}));
    EXPECT_EQ(reader_->card(0).blocks[12], target_before);

    // No card in the field: the search wrapper stops after the request.
    reader_->clear_cards();
    // select_card cannot be used without a card because it asserts a successful search, so the log
    // is cleared by hand.
    reader_->clear_log();
    unsigned char serial[4] = {9, 9, 9, 9};
    EXPECT_EQ(crfid_13_56M_search_card(1, serial), 2);
    EXPECT_EQ(reader_->commands(), (std::vector<uint8_t>{0x46}));
    EXPECT_EQ(serial[0], 9);
}

// Operations with outputs leave them alone when the reader refuses.
TEST_F(Rfid1356Test, RefusedOperationsLeaveOutputs)
{
    // No card selected: every card command is refused.
    unsigned char buf[16];
    const unsigned char serial[4] = {0x11, 0x22, 0x33, 0x44};
    const std::vector<std::pair<const char *, std::function<int()>>> ops = {
        {"anti-collision", [&] { return crfid_13_56M_anti_cmd(buf); }},
        {"select", [&] { return crfid_13_56M_select_cmd(serial, buf); }},
        {"read", [&] { return crfid_13_56M_read_cmd(5, buf); }},
        {"purse read", [&] { return crfid_13_56M_purse_read_cmd(8, buf); }},
    };
    for (const auto &op : ops) {
        SCOPED_TRACE(op.first);
        // The whole buffer is refilled before each operation, so a single stray byte written by a
        // refused one shows up, whichever operation it was.
        std::memset(buf, 0xA5, sizeof buf);
        EXPECT_EQ(op.second(), 2);
        for (unsigned char b : buf)
            EXPECT_EQ(b, 0xA5);
    }
}

// A reply corrupted on the line is dropped: no reply (1), never its data.
TEST_F(Rfid1356Test, CorruptedReplyIsNoReply)
{
    select_card();
    ASSERT_EQ(crfid_13_56M_auth_cmd(0x60, 5, kKey), 0);
    // The fault covers one reply and is set after authentication, so it hits the read and leaves
    // the session usable for the retry below.
    reader_->set_fault(Card1356Reader::Fault::corrupt, 1);
    unsigned char data[16];
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(crfid_13_56M_read_cmd(5, data), 1);
    EXPECT_EQ(data[15], 0xEE);
    // The dropped frame must not leave the receiver in mid-frame, or the next reply would be taken
    // as its continuation.
    EXPECT_EQ(g_cPackageStarted, 0);
    // The link goes on with the next command.
    EXPECT_EQ(crfid_13_56M_read_cmd(5, data), 0);
    EXPECT_EQ(data[15], 0xBF);
}

TEST_F(Rfid1356Test, SilentReaderStopsSearchAfterTheRequest)
{
    reader_->set_fault(Card1356Reader::Fault::silent);
    unsigned char serial[4] = {7, 7, 7, 7};
    EXPECT_EQ(crfid_13_56M_search_card(1, serial), 1);
    // With no answer to the request, the wrapper sends neither anti-collision 0x47 nor select
    // 0x48, and the caller's serial stays as it was.
    EXPECT_EQ(reader_->commands(), (std::vector<uint8_t>{0x46}));
    EXPECT_EQ(serial[0], 7);
}

TEST(Rfid1356Device, SetterAndOpenFailure)
{
    EXPECT_EQ(crfid_13_56M_set_device(nullptr), -1);
    EXPECT_EQ(crfid_13_56M_set_device(""), -1);
    EXPECT_EQ(crfid_13_56M_set_device(std::string(300, 'x').c_str()), -1);
    // The setter rejects null, empty and overlong paths but does not look at the device, so a
    // missing one is accepted here and fails in init.
    ASSERT_EQ(crfid_13_56M_set_device("/nonexistent/rfid1356"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(crfid_13_56M_init(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("/nonexistent/rfid1356:19200, 8, 1, n:"), std::string::npos) << out;
    EXPECT_EQ(crfid_13_56M_halt_card(), 1);  // nothing open: no reply
}

// The receive on the line, fed raw bytes: edge cases of the framing.
class Rfid1356ReceiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reader_sim::Options opt;
        opt.mode = "raw";
        // No pause and a large chunk let a test line arrive in one go, so its result depends on
        // the bytes and not on timing.
        opt.pace_ms = 0;
        opt.chunk = 4096;
        std::string error;
        sim_ = reader_sim::ReaderSim::create(opt, &error);
        ASSERT_TRUE(sim_) << error;
        reset_receive_state();
        ASSERT_EQ(crfid_13_56M_set_device(sim_->path().c_str()), 0);
        ASSERT_EQ(crfid_13_56M_init(), 0);
    }
    void TearDown() override
    {
        crfid_13_56M_uninit();
        sim_.reset();
        // Some of these tests stop in the middle of a frame, so the globals are cleared for
        // whatever test runs next.
        reset_receive_state();
    }
    void send(const Bytes &b) { sim_->feed_raw(b.data(), b.size()); }

    std::unique_ptr<reader_sim::ReaderSim> sim_;
};

TEST_F(Rfid1356ReceiveTest, Table)
{
    const Bytes good = {0x02, 0x00, 0x00, 0x04, 0x46, 0x00, 0x4A, 0x03};
    // Five bytes after the start, 17 data bytes and the checksum make 23 stored bytes. None of
    // them is 02, 03 or 10, and the sum ends in 0A, so nothing needs stuffing.
    Bytes frame23 = {0x02, 0x00, 0x00, 0x17, 0x4B, 0x00};
    unsigned char sum = 0x17 + 0x4B;
    for (int i = 0; i < 17; ++i) {
        frame23.push_back(static_cast<unsigned char>(0x20 + i));
        sum = static_cast<unsigned char>(sum + 0x20 + i);
    }
    // Copied before the checksum is added, so the longer frame gets one more data byte and a
    // matching checksum of its own. Its size is then the reason it is dropped.
    Bytes frame24 = frame23;
    frame24.push_back(0x20);
    frame23.push_back(sum);
    frame23.push_back(0x03);
    frame24.push_back(static_cast<unsigned char>(sum + 0x20));
    frame24.push_back(0x03);
    // A good frame after the rejected bytes gives the receive something to return; getting it
    // proves that the call dropped the first part and kept listening.
    auto then_good = [&](Bytes b) {
        b.insert(b.end(), good.begin(), good.end());
        return b;
    };
    struct Case {
        const char *what;
        Bytes line;
        Bytes stored;
    } cases[] = {
        {"plain", good, {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"stuffed status 10",
         {0x02, 0x00, 0x00, 0x04, 0x4B, 0x10, 0x10, 0x5F, 0x03},
         {0x00, 0x00, 0x04, 0x4B, 0x10, 0x5F}},
        {"bytes before the start",
         then_good({0x41, 0x03, 0x99}),
         {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"empty frame dropped", then_good({0x02, 0x03}), {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"23 bytes accepted", frame23, Bytes(frame23.begin() + 1, frame23.end() - 1)},
        {"24 bytes dropped, waits on", then_good(frame24), {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
        {"bad checksum dropped, waits on",
         then_good({0x02, 0x00, 0x00, 0x04, 0x46, 0x00, 0x4B, 0x03}),
         {0x00, 0x00, 0x04, 0x46, 0x00, 0x4A}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        send(c.line);
        unsigned char reply[50] = {};
        // Cleared by hand so that the 1 checked below was set by this call and not by an earlier
        // case.
        g_bReceiveOK = 0;
        ASSERT_EQ(crfid_13_56M_from_serial_timeout(reply, 50, 500), 0);
        // What is stored is everything between the start and end bytes with stuffing removed,
        // checksum included.
        EXPECT_EQ(hex(Bytes(reply, reply + c.stored.size())), hex(c.stored));
        EXPECT_EQ(g_bReceiveOK, 1);
        EXPECT_EQ(g_cPackageStarted, 0);
    }
}

// A reply that comes after its command stopped waiting is never taken as the
// answer to the next command: the block read skips the late search reply and
// takes its own.
TEST_F(Rfid1356ReceiveTest, LateReplyOfAnEarlierCommandIsSkipped)
{
    Bytes line = Card1356Reader::reply_frame(0x46, 0x00, {0x04, 0x00});
    Bytes data;
    for (int i = 0; i < 16; ++i)
        data.push_back(static_cast<uint8_t>(0xC0 + i));
    const Bytes own = Card1356Reader::reply_frame(0x4B, 0x00, data);
    line.insert(line.end(), own.begin(), own.end());
    // Both replies are waiting before the command is sent, so the read meets the 0x46 reply first
    // and must tell by the command byte that it is not its own.
    send(line);
    unsigned char block[16] = {};
    EXPECT_EQ(crfid_13_56M_read_cmd(5, block), 0);
    EXPECT_EQ(hex(Bytes(block, block + 16)), hex(data));
    // Only late replies: no reply of its own, after a bounded number of them.
    Bytes stale;
    for (int i = 0; i < 6; ++i) {
        const Bytes one = Card1356Reader::reply_frame(0x46, 0x00, {0x04, 0x00});
        stale.insert(stale.end(), one.begin(), one.end());
    }
    send(stale);
    EXPECT_EQ(crfid_13_56M_read_cmd(5, block), 1);
}

TEST_F(Rfid1356ReceiveTest, FrameContinuesInTheNextCall)
{
    testing::internal::CaptureStdout();
    send({0x02, 0x00, 0x00, 0x04});
    unsigned char first[50] = {};
    EXPECT_EQ(crfid_13_56M_from_serial_timeout(first, 50, 500), -1);
    EXPECT_EQ(g_cPackageStarted, 1);
    // The start byte is not counted: 00 00 04 are the three stored so far.
    EXPECT_EQ(g_cReceiveCounter, 3);
    send({0x46, 0x00, 0x4A, 0x03});
    unsigned char second[50] = {};
    EXPECT_EQ(crfid_13_56M_from_serial_timeout(second, 50, 500), 0);
    // The position carries over but the buffer does not. The first three bytes went into the
    // earlier buffer, so this one keeps its zeros there and fills from index 3.
    EXPECT_EQ(hex(Bytes(second, second + 6)), "00 00 00 46 00 4A ");
    // The sum also spans both calls: 04 from the first plus 46 and 00 from the second gives 4A.
    // Starting again from zero would give 46 and the frame would be dropped.
    EXPECT_EQ(g_cCheckSum0, 0x4A);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the buf is 0 0 0 46 0 4a 0 0\n");
}

// Bytes that never complete a frame end the receive after about 3 s.
TEST_F(Rfid1356ReceiveTest, EndlessNoiseEnds)
{
    // The noise restarts a frame every 30 bytes, so no frame ever grows too long.
    Bytes noise;
    for (int i = 0; i < 40; ++i) {
        noise.push_back(0x02);
        // Twenty bytes after each start stay below the 23 that a frame may store, and no 03 ever
        // closes one.
        for (int j = 0; j < 20; ++j)
            noise.push_back(0x41);
    }
    // Slow, steady bytes outlast the limit without a silent gap, so it is the overall time bound
    // that ends the call and not a lack of input.
    sim_->raw()->set_pace(2, 1);
    send(Bytes(noise.begin(), noise.end()));
    for (int k = 0; k < 4; ++k)
        send(noise);  // 4200 bytes at 1 per 2 ms: about 8 s
    const auto t0 = std::chrono::steady_clock::now();
    unsigned char reply[50] = {};
    EXPECT_EQ(crfid_13_56M_from_serial_timeout(reply, 50, 500), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
}

TEST_F(Rfid1356ReceiveTest, SmallBufferRefused)
{
    unsigned char reply[8] = {};
    // The same -1 stands for a bad argument, silence and endless noise, so a caller cannot tell
    // them apart by the result.
    EXPECT_EQ(crfid_13_56M_from_serial_timeout(reply, 8, 500), -1);
    EXPECT_EQ(crfid_13_56M_from_serial_timeout(nullptr, 50, 500), -1);
}

}  // namespace
