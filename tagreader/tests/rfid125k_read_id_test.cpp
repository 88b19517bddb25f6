// SPDX-License-Identifier: MIT
// The 125 kHz reader's direct read of one identifier (without the monitor), over a
// pseudo-terminal played by the test.
#include "pty.h"
#include "tagreader/rfid_125K.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class Rfid125kReadId : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.open("9600, 8, 1, n")) << std::strerror(errno);
        ASSERT_EQ(crfid_125K_set_device(pty.path().c_str()), 0);
        ASSERT_EQ(crfid_125K_init(&fd), 0);
    }
    void TearDown() override { serial_stop(&fd); }
    void send(const std::vector<unsigned char> &bytes)
    {
        ASSERT_EQ(write(pty.master(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    reader_sim::Pty pty;
    int fd = -1;
};

TEST_F(Rfid125kReadId, FiveBytesMakeTheText)
{
    char text[15] = "untouched";
    send({0x12, 0x34, 0x56, 0x78, 0x9A});
    EXPECT_EQ(rfid_125K_read_id(fd, text), 1);
    EXPECT_STREQ(text, "12:34:56:78:9a");
    // Without a text buffer the identifier is still taken from the line.
    send({0x00, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB});
    EXPECT_EQ(rfid_125K_read_id(fd, nullptr), 1);
    EXPECT_EQ(rfid_125K_read_id(fd, text), 1);
    EXPECT_STREQ(text, "ff:fe:fd:fc:fb");
}

// The reader hangs up after three bytes of an identifier: -1 at once, the text untouched.
TEST_F(Rfid125kReadId, HangUpInsideAnIdentifierFails)
{
    char text[15] = "untouched";
    send({0x12, 0x34, 0x56});
    pty.hang_up();
    EXPECT_EQ(rfid_125K_read_id(fd, text), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(rfid_125K_read_id(-1, text), -1);
}

}  // namespace
