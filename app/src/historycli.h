// SPDX-License-Identifier: MIT
// alarmpanel --history: prints the panel's event history from its database,
// oldest first, without a display and without a GUI; also while the panel
// runs (it reads beside the panel's own connection).
#pragma once

#include "panelstore.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdio>

struct PanelOptions;

// One line per event: "2026-12-14T21:03:05+01:00  text", followed by who did it, how and the
// arming state after it when the event has them ("text (by alice via keypad, now armed_away)"),
// or with json one JSON object per line:
// {"time":"2026-12-14T21:03:05+01:00","event":"text","user":"alice","via":"keypad",...}
// (user, via and state only when the event has them).
// Returns the exit status: 0, or 1 when the database cannot be read.
int printHistory(const PanelOptions &options, std::FILE *out, std::FILE *err);

// One event as --history --json prints it.
QJsonObject eventJson(const PanelStore::Event &event);

// Local time with its own offset from UTC, e.g. 2026-12-14T21:03:05+01:00.
QString isoTime(int64_t ms);
