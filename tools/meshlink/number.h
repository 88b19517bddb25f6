// SPDX-License-Identifier: MIT
// Numbers on the command line: hexadecimal, as on the gateway's wire.
#pragma once

#include "cli/number.h"

#include <string>

namespace meshlink_tool {

using cli::hex_bytes;
using cli::hex_number;
using cli::parse_hex_bytes;

// A hex number ("1A", "0x1a") of at most `max`. False for anything else.
bool parse_hex(const std::string &text, unsigned long max, unsigned long &value);

}  // namespace meshlink_tool
