// SPDX-License-Identifier: MIT
// alarmpanel --user add NAME [--duress], --user remove NAME, --user list, --user tag NAME
// [TAGID], --user untag NAME: the users of the panel's codes and their RFID tags in its
// database, without a display; also while the panel runs, which reads the users at each code
// check. The code of a new user is read from standard input (codeinput.h); a tag id comes from
// the command line (it is no secret: any reader at a hand's width reads it) or, without one,
// from one line of standard input (`tagreader watch 125k | head -n 1 | alarmpanel --user tag
// anna`), and is kept hashed (tagid.h).
#pragma once

#include <cstdio>

struct PanelOptions;

// Does what options.command says (UserAdd, UserRemove, UserList, UserTag or UserUntag) with the
// database of PanelStore::defaultFile(). A list is one line per user, its name, "duress" for a
// duress user and "tag" for one with a tag, or with options.json one JSON object per line:
// {"name":"alice","duress":false,"tag":true}. A duress user gets no tag.
// Returns the exit status: 0 done, 1 refused or the database cannot be used (one line on err),
// 2 not a user command.
int runUserCommand(const PanelOptions &options, std::FILE *in, std::FILE *out, std::FILE *err);
