// Internal helpers of the serial layer shared with the drivers.
#pragma once

#include <termios.h>

namespace tagreader {

// Line settings parsed from a text such as "19200, 8, 1, n".
struct LineSettings {
    speed_t speed = B0;
    tcflag_t size = CS8;  // CS5 .. CS8
    char parity = 'n';    // 'n', 'e' or 'o'
};

// Parses "baud, data bits, stop bits, parity". Returns false on a missing comma, a number
// missing, a baud outside the standard table or stop bits other than 1.
bool parse_line_settings(const char *text, LineSettings *out);

// Result of wait_readable().
enum class WaitResult { Readable, Timeout, Woken, Failed };

// Waits until fd is readable (or has hung up), wake_fd (may be -1) is readable, or timeout_ns
// passes (negative: no limit). Signals count as Failed.
WaitResult wait_readable(int fd, int wake_fd, long long timeout_ns);

// Writes all len bytes, retrying short writes. Returns len, or -1.
int write_all(int fd, const void *buf, int len);

}  // namespace tagreader
