// SPDX-License-Identifier: MIT
// What the program's commands that keep lists in the panel's database share (alarmpanel
// --user, --sms-from, --sms-to): their error lines, the database opened for a listing, and the
// word to a running panel that the lists changed.
#pragma once

#include <QString>

#include <cstdio>

class PanelStore;

// "alarmpanel: REASON" on err; returns the exit status 1.
int refuse(std::FILE *err, const QString &reason);
// "alarmpanel: cannot use the database: REASON" on err; returns 1.
int cannotUseDatabase(std::FILE *err, const QString &reason);
// Opens store to read for a listing. A listing makes no database: false with *status 0 when
// there is none yet (or it holds no tables), false with *status 1 (said on err) when it cannot
// be read.
bool openToList(PanelStore &store, std::FILE *err, int *status);
// A running panel reads its users and numbers again; none, or one that does not answer within
// a second, changes nothing.
void tellRunningPanel();
