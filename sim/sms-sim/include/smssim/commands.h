// SPDX-License-Identifier: MIT
// Commands of the simulator's standard input and scripts, one a line:
//   sms FIRST SECOND TEXT...   push "$GS:66:FIRST-SECOND-TEXT" to every receiver
//   raw BYTES                  push BYTES as they are (escapes \n \r \t \\ \xHH),
//                              no line feed added
//   mode NAME                  answer mode for send requests (see mode_name)
//   trickle MS                 delay between trickled bytes
//   close                      close every client connection
//   wait MS                    pause the script
//   wait-receivers N [MS]      wait until N receivers are connected (default 5000 ms)
//   quit                       end the simulator
// Blank lines and lines starting with "#" are ignored.
#pragma once

#include <string>

namespace smssim {

class Simulator;

enum class CommandResult {
    Ok,
    Quit,
    Error
};

// Runs one command line. *message gets a one-line confirmation or the error.
CommandResult run_command(Simulator &sim, const std::string &line, std::string *message);

// Decodes the escapes of the raw command. False on a malformed escape.
bool unescape(const std::string &text, std::string *bytes);

}  // namespace smssim
