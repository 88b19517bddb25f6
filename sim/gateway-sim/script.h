// SPDX-License-Identifier: MIT
// The gateway simulator's command language, read from script files and
// from standard input. One command per line; '#' starts a comment; numbers
// are hexadecimal unless said otherwise. See docs/meshlink.md.
//
//   data ADDR DESC0 TYPE DESC2 [BYTES...]   node data report (0x84)
//   presence ADDR on|off                    data ADDR 01 09 00 01|00
//   gas ADDR on|off                         data ADDR 01 06 00 01|00
//   ident ADDR AUX IDENT                    node identifier (0x82), IDENT 16 hex digits
//   points ADDR COUNT [BYTES...]            point descriptors (0x83)
//   addr ADDR                               node address (0x85)
//   status CODE                             status (0x80)
//   msg TYPE [PAYLOAD...]                   any message "$WC:TYPE:PAYLOAD"
//   raw TEXT...                             bytes as written, C escapes (\0 \n \xHH), no NUL added
//   malformed                               "$WD:84:0001:01:09:00:01" and a NUL
//   close                                   close every client connection
//   leave ADDR                              node ADDR leaves the network (node queries miss it)
//   join ADDR                               node ADDR is back in the network as it was
//   handshake MODE                          normal|silent|wrong-type|close|malformed|partial
//   wait-register [N] [MS]                  wait until N clients are registered (decimal)
//   sleep MS                                pause (decimal milliseconds)
//   echo TEXT...                            print the text
//   quit                                    stop reading commands
#pragma once

#include "gateway_sim.h"

#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <string>

namespace gateway_sim {

class ScriptRunner
{
public:
    enum class Result {
        ok,
        error,
        quit
    };
    using Output = std::function<void(const std::string &line)>;

    ScriptRunner(GatewaySim &sim, Output out);

    // Runs one command line. On error sets error and returns Result::error.
    Result run_line(const std::string &line, std::string &error);

    // Runs every line of a stream until its end, quit or interrupt(). Bad
    // lines are reported through the output ("NAME:LINE: error") and
    // skipped. Returns false when quit ended it.
    bool run_stream(std::istream &in, const std::string &name);

    // Ends a running sleep or wait-register at once and makes run_stream
    // stop; later commands do nothing.
    void interrupt();
    bool interrupted() const;

private:
    bool pause(std::chrono::milliseconds duration);

    GatewaySim &sim_;
    Output out_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ = false;
};

// Decodes C escapes in raw text: \0 \n \r \t \\ \xHH. False on a bad escape.
bool unescape(const std::string &text, std::string &out);

}  // namespace gateway_sim
