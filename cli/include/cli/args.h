// SPDX-License-Identifier: MIT
// The command-line convention shared by the tools and the simulators, on getopt_long:
//  - long options take their value as "--opt value" or "--opt=value";
//  - "--" ends the options, everything after it is an operand;
//  - -h/--help asks for the program's help text, --version prints the project version;
//  - an unknown option or a missing value is one line on stderr with a hint, exit status 2.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cli {

// Exit statuses of every program.
enum Exit : int {
    kOk = 0,
    kFailed = 1,
    kUsage = 2
};

struct Option {
    const char *name;  // long name without "--"
    bool takes_value;  // "--name VALUE" / "--name=VALUE"
    int id;  // reported in Parsed::options: 256 or more, or the letter
    char letter = 0;  // short form ("-v"), 0 for none
    // The value may be left out: "--name", "--name=VALUE", or "--name N" when the next word is
    // a decimal number (then takes_value is false).
    bool optional_value = false;
};

struct Parsed {
    std::vector<std::pair<int, std::string>> options;  // in command-line order
    std::vector<std::string> operands;  // in command-line order
    bool help = false;  // -h or --help was given
};

struct Program {
    const char *name;
    // Operands such as "-5" (a negative number) stay operands instead of unknown options.
    bool negative_number_operands = false;
};

// Parses argv (argv itself is left as it was). Returns -1 when the program goes on, or the
// exit status to end with: kOk after printing the version for --version, kUsage after
// printing a one-line error for an unknown option or a missing value. -h/--help only sets
// parsed.help: the program prints its own help (which may depend on the operands).
int parse(const Program &program, int argc, char **argv, const std::vector<Option> &options,
          Parsed &parsed);

// parse() for a program that takes no operands and whose help is a fixed text: -h/--help
// prints `help` on stdout and ends with kOk, an operand is a usage error. Returns -1 when the
// program goes on, or the exit status to end with.
int parse_options(const Program &program, int argc, char **argv, const std::vector<Option> &options,
                  const char *help, Parsed &parsed);

// Prints "<program>: <message> (try '<program> --help')" on stderr; returns kUsage.
int usage_error(const char *program, const std::string &message);

// The project's version, as CMake knows it.
const char *version();

}  // namespace cli
