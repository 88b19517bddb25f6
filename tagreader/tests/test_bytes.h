// SPDX-License-Identifier: MIT
// Byte helpers the tagreader tests share: a byte string, its text, and the 900 MHz reader's
// frames with their two's-complement checksum.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "0A 1B " for {0x0A, 0x1B}.
inline std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        std::snprintf(t, sizeof t, "%02X ", c);
        s += t;
    }
    return s;
}

// A 900 MHz frame: the bytes given (header, length byte, ...) and their checksum.
inline Bytes frame(Bytes body)
{
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    body.push_back(static_cast<uint8_t>(-sum & 0xFF));
    return body;
}

// A 900 MHz answer frame: header, then the length byte (counting the bytes after it), body and
// checksum.
inline Bytes answer(Bytes head_and_body)
{
    head_and_body.insert(head_and_body.begin() + 1, static_cast<uint8_t>(head_and_body.size()));
    return frame(head_and_body);
}
