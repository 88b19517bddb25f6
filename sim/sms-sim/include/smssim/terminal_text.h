// SPDX-License-Identifier: MIT
// Bytes from the network made safe to print on a terminal.
#pragma once

#include <string>

namespace smssim {

// Printable ASCII and valid UTF-8 characters other than control characters
// stay as they are. Control bytes (C0, DEL), C1 control characters, the
// backslash and bytes that are not valid UTF-8 are written in the escapes of
// the raw command: \n \r \t \\ and \xHH for every other byte. No escape
// sequence, bell or backspace of a peer ever reaches the terminal.
std::string terminal_text(const std::string &bytes);

}  // namespace smssim
