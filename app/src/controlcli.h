// SPDX-License-Identifier: MIT
// alarmpanel --status [--json], --arm away|home and --disarm: asked of the running panel through
// its control socket (controlclient.h), without a display and without a GUI.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

// alarmpanel --status [--json]. When no panel answers, fromDatabase fills the same object from the
// panel's database or returns false with a reason. Plain output:
//   state: armed_away (since 2027-01-03T21:03:05+01:00, by NAME via keypad)
// then one line per further field present (countdown, gateway, sms, sensors, alarms); with json
// the answer object as one line. Exit 0, or 1 with one line on err.
int runStatus(const QStringList &paths, bool json,
              const std::function<bool(QJsonObject *, QString *)> &fromDatabase, std::FILE *out,
              std::FILE *err);

// alarmpanel --arm away|home (cmd "arm", mode "away" or "home") and --disarm (cmd "disarm"): sends
// the request with the code and prints the answer's "message" on out. Exit 0 when "result" is
// "done"; 1 otherwise with one line on err (wrong code, locked, not allowed, no users, and
// "alarmpanel: no panel is running").
int runArmCommand(const QStringList &paths, const QString &cmd, const QString &mode,
                  const QByteArray &code, std::FILE *out, std::FILE *err);
