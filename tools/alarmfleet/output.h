// SPDX-License-Identifier: MIT
// What the watcher prints: the live table for a terminal, one plain line per change otherwise,
// or one JSON object per line with --json; and the summary at the end. Pure functions of the
// fleet, so they are tested without a broker or a terminal.
#pragma once

#include "fleet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace alarmfleet {

// The connection as the header line and the JSON status lines tell it.
struct Status {
    std::string broker;  // "host:port"
    bool connected = false;
    std::string problem;  // why not connected, "" when unknown
};

// Text from the panels for a terminal: control characters (a payload is anyone's, and an
// escape sequence would act on the terminal) become '?', and the text is cut to `columns`
// characters, its last one '~' when it was longer.
std::string printable(std::string_view text, size_t columns);

// The table, at most `height` lines of at most `width` characters each: a header with the
// broker and the counts, the column names, one row per panel (alarming, offline and troubled
// panels first, then by id), and "... N more" when they do not all fit.
std::vector<std::string> table(const Fleet &fleet, const Status &status, int width, int height);

// One change as a line: "12:00:01.250 p1 state armed_away" (time of day of `now_ms`, local).
std::string plain_line(const Change &change, int64_t now_ms);

// One change as JSON: {"time_ms":N,"panel":"p1","topic":"state","retained":true,"value":...},
// the value as the panel published it (a string for availability and state).
std::string json_line(const Change &change, int64_t now_ms);
// {"time_ms":N,"broker":"host:port","connected":false,"problem":"..."}
std::string json_status(const Status &status, int64_t now_ms);

// "50 panels: 49 online, 1 offline, 0 alarming, 0 in trouble; 1200 messages (3 ignored), 400
// events in 62 s"
std::string summary_text(const Fleet &fleet, double seconds);
// {"time_ms":N,"summary":{"panels":50,"online":49,...,"seconds":62.0}}
std::string summary_json(const Fleet &fleet, double seconds, int64_t now_ms);

}  // namespace alarmfleet
