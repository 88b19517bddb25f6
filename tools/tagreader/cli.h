// SPDX-License-Identifier: MIT
// Command line of the tagreader tool: parsed arguments, output and errors.
#pragma once

#include "cli/args.h"
#include "cli/number.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tool {

using cli::kFailed;
using cli::kOk;
using cli::kUsage;

struct Args {
    std::vector<std::string> words;  // command words and operands, in order
    std::string device;  // --device; empty: the library's default
    std::string key;  // --key, 12 hex digits
    int key_type = 0x60;  // --key-type
    long count = 0;  // --count: stop after that many (0: run until stopped)
    bool verbose = false;  // --verbose: the library's own lines on stderr
};

// The tool's options, for cli::parse.
const std::vector<cli::Option> &options();
// Fills args from the parsed command line; false with *error set on a bad option value.
bool parse_args(const cli::Parsed &parsed, Args *args, std::string *error);

// The tool's standard output. The library prints its diagnostics on the
// process's standard output, so the tool keeps its own copy of it and points
// descriptors 1 and 2 elsewhere (both to stderr with --verbose, else /dev/null);
// the tool's own messages go to its copy of stderr.
FILE *out();
void separate_library_output(bool verbose);

// Prints "tagreader: <message>" on stderr and returns status.
int fail(int status, const std::string &message);

// Parses exactly n bytes of hexadecimal text (blanks and colons allowed between bytes).
bool parse_hex(const std::string &text, std::size_t n, unsigned char *out);
// Bytes in lower-case hex.
std::string to_hex(const unsigned char *bytes, std::size_t n);

// Checks the device opens, for readers whose registration cannot report it.
// Returns kOk, or prints the error and returns kFailed.
int check_device(const std::string &path);

int run_card(const Args &args);
int run_watch(const Args &args);
int run_uhf(const Args &args);

}  // namespace tool
