// SPDX-License-Identifier: MIT
// 13.56 MHz card operations against a reader played by the test on a pseudo-terminal: the
// replies are written on the master side, one frame per command, in the order the commands go
// out, so each step of a wrapper can be refused in turn.
#include "card1356.h"
#include "pty.h"
#include "tagreader/rfid_13_56M.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using reader_sim::Card1356Reader;

struct Reply {
    uint8_t code;
    uint8_t status;
    Bytes data;
};

class Card1356ReplyErrors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.open("19200, 8, 1, n")) << std::strerror(errno);
        ASSERT_EQ(crfid_13_56M_set_device(pty.path().c_str()), 0);
        ASSERT_EQ(crfid_13_56M_init(), 0);
    }
    void TearDown() override { crfid_13_56M_uninit(); }

    // Queues the replies on the line; the driver takes one frame per command.
    void queue(const std::vector<Reply> &replies)
    {
        for (const Reply &r : replies) {
            const Bytes f = Card1356Reader::reply_frame(r.code, r.status, r.data);
            ASSERT_EQ(write(pty.master(), f.data(), f.size()), static_cast<ssize_t>(f.size()));
        }
    }
    // Command codes the driver wrote since the last call (the byte after the length byte).
    std::vector<uint8_t> sent()
    {
        std::vector<uint8_t> codes;
        Bytes content;
        bool in = false, esc = false;
        for (;;) {
            pollfd p{pty.master(), POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            uint8_t buf[256];
            const ssize_t n = read(pty.master(), buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                const uint8_t b = buf[i];
                if (esc) {
                    content.push_back(b);
                    esc = false;
                } else if (b == 0x10) {
                    esc = true;
                } else if (b == 0x02) {
                    in = true;
                    content.clear();
                } else if (b == 0x03 && in) {
                    in = false;
                    if (content.size() > 3)
                        codes.push_back(content[3]);
                } else if (in) {
                    content.push_back(b);
                }
            }
        }
        return codes;
    }
    reader_sim::Pty pty;
};

const Bytes kSerial = {0x12, 0x34, 0x56, 0x78};

// A wrapper stops at its first step that is refused and returns that step's status; the steps
// after it are never sent.
TEST_F(Card1356ReplyErrors, WrappersStopAtTheRefusedStep)
{
    struct Case {
        const char *name;
        std::vector<Reply> replies;
        std::function<int()> call;
        int result;
        std::vector<uint8_t> codes;
    };
    const Bytes block(16, 0xAB);
    const Case cases[] = {
        {"search: anti-collision refused",
         {{0x46, 0, {0x04, 0x00}}, {0x47, 1, {}}},
         [] { return crfid_13_56M_search_card(1, nullptr); },
         2,
         {0x46, 0x47}},
        {"search: select refused",
         {{0x46, 0, {0x04, 0x00}}, {0x47, 0, kSerial}, {0x48, 3, {}}},
         [] { return crfid_13_56M_search_card(0, nullptr); },
         2,
         {0x46, 0x47, 0x48}},
        {"search without an output",
         {{0x46, 0, {0x04, 0x00}}, {0x47, 0, kSerial}, {0x48, 0, {0x08}}},
         [] { return crfid_13_56M_search_card(1, nullptr); },
         0,
         {0x46, 0x47, 0x48}},
        {"read block: authentication refused",
         {{0x4A, 1, {}}},
         [] {
             Rfid1356MBlock r{};
             return crfid_13_56M_read_block(&r);
         },
         2,
         {0x4A}},
        {"write block: authentication refused",
         {{0x4A, 1, {}}},
         [] {
             Rfid1356MBlock r{};
             return crfid_13_56M_write_block(&r);
         },
         2,
         {0x4A}},
        {"write block",
         {{0x4A, 0, {}}, {0x4C, 0, {}}},
         [] {
             Rfid1356MBlock r{};
             return crfid_13_56M_write_block(&r);
         },
         0,
         {0x4A, 0x4C}},
        {"read purse: authentication refused",
         {{0x4A, 1, {}}},
         [] {
             Rfid1356MPurse r{};
             return crfid_13_56M_read_purse(&r);
         },
         2,
         {0x4A}},
        {"write purse: authentication refused",
         {{0x4A, 1, {}}},
         [] {
             Rfid1356MPurse r{};
             r.op = 'M';
             return crfid_13_56M_write_purse(&r);
         },
         2,
         {0x4A}},
        {"backup: source authentication refused",
         {{0x4A, 1, {}}},
         [] {
             Rfid1356MBackup r{};
             return crfid_13_56M_backup_purse(&r);
         },
         2,
         {0x4A}},
        {"backup: copy to the buffer refused",
         {{0x4A, 0, {}}, {0x51, 1, {}}},
         [] {
             Rfid1356MBackup r{};
             return crfid_13_56M_backup_purse(&r);
         },
         2,
         {0x4A, 0x51}},
        {"backup: target authentication refused",
         {{0x4A, 0, {}}, {0x51, 0, {}}, {0x4A, 1, {}}},
         [] {
             Rfid1356MBackup r{};
             return crfid_13_56M_backup_purse(&r);
         },
         2,
         {0x4A, 0x51, 0x4A}},
        {"backup",
         {{0x4A, 0, {}}, {0x51, 0, {}}, {0x4A, 0, {}}, {0x52, 0, {}}},
         [] {
             Rfid1356MBackup r{};
             return crfid_13_56M_backup_purse(&r);
         },
         0,
         {0x4A, 0x51, 0x4A, 0x52}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent();
        queue(c.replies);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(sent(), c.codes);
    }
}

TEST_F(Card1356ReplyErrors, RefusedStepLeavesTheOutputs)
{
    unsigned char serial[4] = {9, 9, 9, 9};
    queue({{0x46, 0, {0x04, 0x00}}, {0x47, 0, kSerial}, {0x48, 1, {}}});
    EXPECT_EQ(crfid_13_56M_search_card(1, serial), 2);
    EXPECT_EQ(serial[0], 9);  // the serial is given only once the card is selected
}

// Null records give "no reply" without a command; null optional outputs and inputs are
// skipped (inputs go out as zeros).
TEST_F(Card1356ReplyErrors, NullRecordsAndBuffers)
{
    EXPECT_EQ(crfid_13_56M_read_block(nullptr), 1);
    EXPECT_EQ(crfid_13_56M_write_block(nullptr), 1);
    EXPECT_EQ(crfid_13_56M_read_purse(nullptr), 1);
    EXPECT_EQ(crfid_13_56M_write_purse(nullptr), 1);
    EXPECT_EQ(crfid_13_56M_backup_purse(nullptr), 1);
    crfid_13_56M_send_cmd(nullptr);
    EXPECT_TRUE(sent().empty());

    const struct {
        const char *name;
        Reply reply;
        std::function<int()> call;
    } cases[] = {
        {"anti-collision", {0x47, 0, kSerial}, [] { return crfid_13_56M_anti_cmd(nullptr); }},
        {"select", {0x48, 0, {0x08}}, [] { return crfid_13_56M_select_cmd(nullptr, nullptr); }},
        {"authenticate", {0x4A, 0, {}}, [] { return crfid_13_56M_auth_cmd(0x60, 4, nullptr); }},
        {"read", {0x4B, 0, Bytes(16, 1)}, [] { return crfid_13_56M_read_cmd(4, nullptr); }},
        {"write", {0x4C, 0, {}}, [] { return crfid_13_56M_write_cmd(4, nullptr); }},
        {"purse read",
         {0x4E, 0, {1, 2, 3, 4}},
         [] { return crfid_13_56M_purse_read_cmd(5, nullptr); }},
        {"purse init", {0x4D, 0, {}}, [] { return crfid_13_56M_purse_init_cmd(5, nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        queue({c.reply});
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(sent(), std::vector<uint8_t>{c.reply.code});
    }
}

// A per-byte wait outside 0..999999 microseconds is taken as 0: the reply is still received.
TEST_F(Card1356ReplyErrors, ByteWaitOutsideItsRangeIsTakenAsZero)
{
    for (int usec : {-1, 1000000}) {
        SCOPED_TRACE(usec);
        queue({{0x46, 0, {0x04, 0x00}}});
        unsigned char reply[50] = {};
        EXPECT_EQ(crfid_13_56M_from_serial_timeout(reply, sizeof reply, usec), 0);
        EXPECT_EQ(reply[3], 0x46);
    }
}

// The reader hangs up in the middle of a reply: the receive fails at once, not after its bound.
TEST_F(Card1356ReplyErrors, HangUpInsideAReplyIsNoReply)
{
    const Bytes f = Card1356Reader::reply_frame(0x46, 0, {0x04, 0x00});
    ASSERT_EQ(write(pty.master(), f.data(), 3), 3);
    pty.hang_up();
    EXPECT_EQ(crfid_13_56M_search_cmd(1), 1);
}

}  // namespace
