// SPDX-License-Identifier: MIT
// Hex digits in the simulators' command and file languages: the command
// line's own.
#pragma once

#include "cli/number.h"

namespace alarm_testing {

using cli::hex_digit;

}  // namespace alarm_testing
