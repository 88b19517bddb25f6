// SPDX-License-Identifier: MIT
// The watcher on a broker: one MQTT connection (libmosquitto, driven from this thread's own
// poll beside the stop pipe of cli/stop.h), reconnected with a back-off of 1 s doubling up to
// 30 s, until SIGINT or SIGTERM.
#pragma once

#include <string>

namespace alarmfleet {

enum class Output {
    table,  // the live table, redrawn in place (standard output is a terminal)
    lines,  // one plain line per change
    json  // one JSON object per line
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: 1883, or 8883 with a CA file
    std::string user;
    std::string password;  // read from --password-file; never printed
    std::string cafile;  // TLS, the broker's certificate checked against it
    std::string share;  // a shared subscription's group: $share/<group>/alarmpanel/+/#
    int keepalive = 30;
    Output output = Output::lines;
};

// Watches until a stop signal (status 0, after the summary), a broker that refuses the
// credentials (status 1, with the broker's reason on stderr), or output that cannot be written
// (status 1).
int watch(const Options &options);

}  // namespace alarmfleet
