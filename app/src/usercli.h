// SPDX-License-Identifier: MIT
// alarmpanel --user add NAME [--duress], --user remove NAME, --user list: the users of the
// panel's codes in its database, without a display; also while the panel runs, which reads the
// users at each code check. The code of a new user is read from standard input (codeinput.h).
#pragma once

#include <cstdio>

struct PanelOptions;

// Does what options.command says (UserAdd, UserRemove or UserList) with the database of
// PanelStore::defaultFile(). A list is one line per user, its name and "duress" for a duress
// user, or with options.json one JSON object per line: {"name":"alice","duress":false}.
// Returns the exit status: 0 done, 1 refused or the database cannot be used (one line on err),
// 2 not a user command.
int runUserCommand(const PanelOptions &options, std::FILE *in, std::FILE *out, std::FILE *err);
