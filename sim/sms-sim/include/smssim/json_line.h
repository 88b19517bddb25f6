// SPDX-License-Identifier: MIT
// The simulator's log file: one JSON object a line per send request.
#pragma once

#include "smssim/simulator.h"

#include <string>

namespace smssim {

// {"time":"2026-01-02T03:04:05.678Z","phone":"...","text":"...","answer":"normal"}
// followed by a line feed. Invalid UTF-8 bytes are written as \u00XX.
std::string json_line(const Sms &sms);

// A JSON string literal, quotes included.
std::string json_string(const std::string &bytes);

}  // namespace smssim
