// SPDX-License-Identifier: MIT
// The meshlink command line: parsed arguments and the commands.
#pragma once

#include "output.h"

#include "cli/args.h"

#include <string>
#include <vector>

namespace meshlink_tool {

struct Args {
    std::string host = "127.0.0.1";
    Format format = Format::text;
    bool help = false;
    std::string command;
    std::vector<std::string> positional;  // after the command
    bool by_type = false;  // --type given
    std::string type;  // --type value (name or hex)
    std::string sel = "0";  // --sel value (hex)
};

// A failure with its one-line message and exit status.
struct Failure {
    int status = cli::kOk;
    std::string message;
};

// Parses argv; on failure sets failure (usage status).
bool parse_args(int argc, char **argv, Args &args, Failure &failure);

// Help text of the tool ("" command) or of one command.
std::string help_text(const std::string &command);

// The commands. Each prints its result on stdout and returns the exit status,
// or fills failure.
int run_nodes(const Args &args, Failure &failure);
int run_node(const Args &args, Failure &failure);
int run_data(const Args &args, Failure &failure);
int run_send(const Args &args, Failure &failure);
int run_watch(const Args &args, Failure &failure);

}  // namespace meshlink_tool
