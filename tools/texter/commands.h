// SPDX-License-Identifier: MIT
// The texter tool's two commands.
#pragma once

#include <string>

// Sends one SMS; 0 when the daemon confirmed it, 1 otherwise (reason on stderr).
int sendCommand(const std::string &host, const std::string &phone, const std::string &text);

// Prints each incoming SMS until interrupted; 1 when the daemon cannot be reached
// or closes the connection.
int listenCommand(int argc, char **argv, const std::string &host);
