// SPDX-License-Identifier: MIT
// Commands of the simulator's standard input and scripts, one a line:
//   sms NUMBER TIME TEXT...    push "$GS:66:NUMBER-TIME-TEXT" to every receiver, as the
//                              board's daemon sends an SMS from NUMBER received at TIME
//                              ("now": receive_time() of the present moment)
//   raw BYTES                  push BYTES as they are (escapes \n \r \t \\ \xHH),
//                              no line feed added
//   mode NAME [NUMBER]         answer mode for send requests (see mode_name), or for
//                              those to NUMBER only
//   trickle MS                 delay between trickled bytes
//   close                      close every client connection
//   wait MS                    pause the script
//   wait-receivers N [MS]      wait until N receivers are connected (default 5000 ms)
//   quit                       end the simulator
// Blank lines and lines starting with "#" are ignored.
#pragma once

#include <ctime>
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

// The daemon's receive time as the board's daemon writes it: "2026/12/13,21:03:05" (local time,
// no "-", which would move the fields).
std::string receive_time(std::time_t at);

// Decodes the escapes of the raw command. False on a malformed escape.
bool unescape(const std::string &text, std::string *bytes);

}  // namespace smssim
