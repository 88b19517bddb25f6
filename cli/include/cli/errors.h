// SPDX-License-Identifier: MIT
// Error lines that carry their cause.
#pragma once

#include <cstdio>
#include <string>

namespace cli {

// errno values in words for a user: "connection refused", "permission denied", ...
std::string describe_errno(int err);

// Prints "<program>: <message>" on stderr; returns status.
int fail(const char *program, int status, const std::string &message);

// Flushes `out`; when that or an earlier write to it failed, prints
// "<program>: cannot write output: <cause>" and returns kFailed, else status.
int finish_output(const char *program, std::FILE *out, int status);

}  // namespace cli
