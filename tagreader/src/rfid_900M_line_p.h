// SPDX-License-Identifier: MIT
// The 900 MHz driver's state record and its serial line, shared by the commands (caller's
// threads) and the multi-tag monitor thread.
//
// Sharing the line: while a monitor runs, every byte read from the line, by the monitor or by
// a command waiting for its answer, passes through one cutter (UhfLineCutter) under one lock.
// A command arms the cutter before it writes its frame; the next whole answer frame between two
// tag records is that command's, one that nobody waits for is dropped, and every other byte
// belongs to the tag stream. Complete records wait in a queue that only the monitor thread
// delivers, so callbacks always run there.
// Without a monitor a command reads the line itself; from the tag callback (on the monitor
// thread) it reads and cuts the line alone while the monitor waits for the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tagreader/rfid_900M.h"

namespace tagreader {
namespace uhf {

// The driver's state record.
struct Rfid900MUserInfo {
    std::atomic<rfid_read_cb> callback{nullptr};
    std::atomic<uint32_t> user_value{0};
    std::atomic<int> running{0};
    std::atomic<int> reading{0};
    std::atomic<int> fd{-1};
};
extern Rfid900MUserInfo rfid900MUserInfo;

constexpr const char *kSettings = "9600, 8, 1, n";
constexpr int kByteWaitUsec = 1000;  // the layer's 1 s plus this: 1.001 s per answer byte
constexpr int kMonitorWaitUsec = 100;
constexpr long long kAnswerGapNs = 1000000000LL + kByteWaitUsec * 1000LL;
constexpr long long kAnswerLimitNs = 3000000000LL;  // overall bound of one receive

// Reads the line byte by byte until an answer frame completes, at most kAnswerLimitNs and
// kAnswerGapNs between two bytes (signals do not shorten either). 0 or -1; *filled (may be
// null) gets the buffer positions of the frame.
int receive_direct(int fd, unsigned char *buf, int cap, int *filled);

// One attempt of a command: writes frame and receives one answer into buf. 0 for a complete
// answer frame, -1 otherwise; *filled (may be null) gets the buffer positions received.
int attempt(const unsigned char *frame, int len, unsigned char *buf, int cap, int *filled);

// Held for a whole command (its attempts).
std::mutex &command_mutex();

// Writes frame alone, no answer read. Returns the count written or -1.
int send_only(const unsigned char *frame, int len);

// Monitor side, used by the registration (rfid_900M_monitor.cpp).
void line_open(int fd);  // a monitor is about to read fd
void line_close(int *fd);  // no monitor reads fd any more: fails a waiting command, closes fd
void line_monitor();  // the monitor thread's body (on a registration's thread)

}  // namespace uhf
}  // namespace tagreader
