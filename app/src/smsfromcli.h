// SPDX-License-Identifier: MIT
// alarmpanel --sms-from add NUMBER, --sms-from remove NUMBER, --sms-from list: the numbers that
// may send the panel SMS commands besides the alarm number; alarmpanel --sms-to add|remove|list
// NUMBER: the numbers that alarm and trouble SMS go to besides it (they may command too). Both
// lists are kept in the panel's database and changed without a display. A running panel is
// told at once (the control socket's users-changed) and reads them again.
#pragma once

#include <cstdio>

struct PanelOptions;

// Does what options.command says (SmsFromAdd, SmsFromRemove, SmsFromList, SmsToAdd,
// SmsToRemove or SmsToList) with the database of PanelStore::defaultFile(). A list is one
// number a line. Returns the exit status: 0 done, 1 refused or the database cannot be used (one
// line on err), 2 not such a command.
int runSmsFromCommand(const PanelOptions &options, std::FILE *out, std::FILE *err);
