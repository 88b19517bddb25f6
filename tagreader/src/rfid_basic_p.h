// SPDX-License-Identifier: MIT
// Internal helpers of the serial layer shared with the drivers.
#pragma once

#include "line_settings_p.h"

namespace tagreader {

// Result of wait_readable().
enum class WaitResult {
    Readable,
    Timeout,
    Woken,
    Failed
};

// Waits until fd is readable (or has hung up), wake_fd (may be -1) is readable, or timeout_ns
// passes (negative: no limit). Signals count as Failed.
WaitResult wait_readable(int fd, int wake_fd, long long timeout_ns);

// Writes all len bytes, retrying short writes. Returns len, or -1.
int write_all(int fd, const void *buf, int len);

}  // namespace tagreader
