// SPDX-License-Identifier: MIT
// Hex digits in the simulators' command and file languages.
#pragma once

namespace alarm_testing {

// Value of one hex digit (either case), or -1.
inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace alarm_testing
