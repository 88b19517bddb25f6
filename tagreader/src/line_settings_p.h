// SPDX-License-Identifier: MIT
// Serial line settings from their text form.
#pragma once

#include <termios.h>

namespace tagreader {

// Line settings parsed from a text such as "19200, 8, 1, n".
struct LineSettings {
    speed_t speed = B0;
    tcflag_t size = CS8;  // CS5 .. CS8
    char parity = 'n';  // 'n', 'e' or 'o'
};

// Parses "baud, data bits, stop bits, parity". Returns false on a missing comma, a number
// missing, a baud outside the standard table or stop bits other than 1.
bool parse_line_settings(const char *text, LineSettings *out);

}  // namespace tagreader
