// SPDX-License-Identifier: MIT
// Numbers on the command line: hexadecimal, as on the gateway's wire.
#pragma once

#include <string>
#include <vector>

namespace meshlink_tool {

// A hex number ("1A", "0x1a") of at most `max`. False for anything else.
bool parse_hex(const std::string &text, unsigned long max, unsigned long &value);

// Hex bytes without separators ("01AB"); "" gives no bytes. False for an odd
// number of digits or a non-hex character.
bool parse_hex_bytes(const std::string &text, std::vector<unsigned char> &out);

// Bytes as upper-case hex without separators.
std::string hex_bytes(const unsigned char *bytes, size_t n);

}  // namespace meshlink_tool
