// SPDX-License-Identifier: MIT
// Command exchange of the 900 MHz driver: the command frame, and ten attempts of writing it and
// testing the answer.
#pragma once

#include <cstring>
#include <mutex>

#include "rfid_900M_decoder_p.h"
#include "rfid_900M_line_p.h"

namespace tagreader {
namespace uhf {

constexpr int kAttempts = 10;
constexpr int kMaxFrame = 2 + 255;  // header, length byte, at most 255 bytes after it

// Builds A0 L code params... checksum into frame; returns its size.
inline int build_frame(unsigned char *frame, unsigned char code, const unsigned char *params, int n)
{
    frame[0] = kUhfCommandHeader;
    frame[1] = static_cast<unsigned char>(n + 2);
    frame[2] = code;
    if (n > 0)
        std::memcpy(frame + 3, params, static_cast<size_t>(n));
    frame[3 + n] = uhf_checksum(frame, static_cast<size_t>(3 + n));
    return n + 4;
}

// The fixed five-byte frame A0 03 code 00 checksum.
inline int fixed_frame(unsigned char *frame, unsigned char code)
{
    const unsigned char zero = 0x00;
    return build_frame(frame, code, &zero, 1);
}

inline unsigned char lo(int v)
{
    return static_cast<unsigned char>(v & 0xFF);
}

// Up to ten attempts: writes frame, receives an answer into buf (zeroed once, or before every
// attempt with zero_each), and when test(buf) holds, take(buf) and returns 1; else 0.
template <class Test, class Take>
int exchange(const unsigned char *frame, int len, unsigned char *buf, int cap, bool zero_each,
             Test test, Take take)
{
    std::lock_guard<std::mutex> cmd(command_mutex());
    std::memset(buf, 0, static_cast<size_t>(cap));
    for (int i = 0; i < kAttempts; ++i) {
        if (zero_each && i > 0)
            std::memset(buf, 0, static_cast<size_t>(cap));
        attempt(frame, len, buf, cap, nullptr);
        if (test(buf)) {
            take(buf);
            return 1;
        }
    }
    return 0;
}

inline void take_nothing(const unsigned char *) { }

// A command of the fixed frame whose answer carries only a status: header, code, status 0.
int status_command(unsigned char code, unsigned char header);

}  // namespace uhf
}  // namespace tagreader
