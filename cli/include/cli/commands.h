// SPDX-License-Identifier: MIT
// The command input of a simulator: the lines of a script first, then those of standard input
// until a command ends it or a stop signal arrives (cli/stop.h, set up by the caller); after
// standard input's end, the program goes on serving until a signal.
#pragma once

#include <functional>
#include <string>

namespace cli {

enum class Commands {
    script_error,  // the script could not be opened or held a line too long (said on stderr)
    script_stop,  // a command of the script returned false
    input_stop,  // a command of standard input returned false
    signal,  // a stop signal (or a failed wait)
};

// `command` runs one line and returns false to end. `script` may be empty (none).
Commands run_commands(const char *program, const std::string &script,
                      const std::function<bool(const std::string &line)> &command);

}  // namespace cli
