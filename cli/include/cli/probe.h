// SPDX-License-Identifier: MIT
// Why a daemon could not be reached: a library call that only says "failed" is followed by
// one connection attempt of our own, so that the error line can carry its cause.
#pragma once

#include <string>

namespace cli {

// Connects to host:port (a numeric IPv4 or IPv6 address) within timeout_ms and closes again.
// Returns "" when the connection was made (or host is not numeric: nothing is looked up),
// "connection refused", "no answer within <n> s", or the cause in words (describe_errno).
std::string connect_failure(const std::string &host, int port, int timeout_ms);

}  // namespace cli
