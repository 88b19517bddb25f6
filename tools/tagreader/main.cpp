// SPDX-License-Identifier: MIT
// tagreader: reads and writes RFID readers through libtagreader.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "cli/args.h"
#include "cli/errors.h"
#include "device_path_p.h"

namespace {

// The help text, in two parts around the default device.
const char kHelpHead[] =
    "usage: tagreader COMMAND [OPERANDS] [--device PATH] [options]\n"
    "\n"
    "  watch 125k|scan|900m            print each card identifier, scanned burst or tag EPC\n"
    "                                  as it arrives, until Ctrl-C (or --count N of them)\n"
    "  card search                     find the card in the field; prints its serial number\n"
    "  card read BLOCK --key K         prints the block's 16 bytes in hex\n"
    "  card write BLOCK HEX --key K    writes 16 bytes (32 hex digits) to the block\n"
    "  card purse read BLOCK --key K   prints the value block's value\n"
    "  card purse init|inc|dec BLOCK VALUE --key K\n"
    "                                  sets, increments or decrements a value block; prints\n"
    "                                  the value it then holds\n"
    "  uhf version                     the 900 MHz reader's version\n"
    "  uhf identify                    the EPC of one tag in the field\n"
    "  uhf tid [EPC]                   a tag's EPC and TID (the identified tag without EPC)\n"
    "  uhf list                        the EPCs in the reader's list of seen tags\n"
    "\n"
    "options:\n"
    "  --device PATH    the reader's serial device (default ";
// Continues inside the parenthesis that the first part leaves open, right after the default path.
const char kHelpTail[] =
    ")\n"
    "  --key K          card key, 12 hex digits\n"
    "  --key-type T     key selector byte sent with the key (default 0x60)\n"
    "  --count N        watch: stop after N items\n"
    "  -v, --verbose    show the library's own diagnostic lines on stderr\n"
    "  -h, --help       this text; --version: the version\n"
    "Options take their value as '--device PATH' or '--device=PATH'; '--' ends the options.\n"
    "\n"
    "Values are signed 32-bit numbers, stored little-endian on the card.\n"
    "Exit status: 0 success, 1 the reader or card failed, 2 wrong usage.\n";

// Takes the path from the library's constant, so the help follows a change of the default. It
// writes to plain stdout, which is right as long as it is called before the library's output is
// separated.
void print_help()
{
    std::fputs(kHelpHead, stdout);
    std::fputs(tagreader::kDefaultDevice, stdout);
    std::fputs(kHelpTail, stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    // The bare word counts as help in first place alone; it is tested before parsing, as it is a
    // word and not an option.
    if (argc > 1 && std::strcmp(argv[1], "help") == 0) {
        print_help();
        return cli::finish_output("tagreader", stdout, tool::kOk);
    }
    cli::Parsed parsed;
    // Values are signed: "card purse dec 8 -5" takes -5 as an operand.
    const int early = cli::parse({"tagreader", true}, argc, argv, tool::options(), parsed);
    // A status of zero or more means the parser has settled the run, and main returns it; a
    // negative one means carry on.
    if (early >= 0)
        return early;
    if (parsed.help) {
        print_help();
        return cli::finish_output("tagreader", stdout, tool::kOk);
    }
    tool::Args args;
    std::string error;
    // Values are checked here, after the help test, so a request for help wins over a bad option
    // value.
    if (!tool::parse_args(parsed, &args, &error))
        return cli::usage_error("tagreader", error);
    // Protects the access to words[0] that follows.
    if (args.words.empty())
        return cli::usage_error("tagreader", "no command");
    const std::string &cmd = args.words[0];
    // Said before the library's own lines are put aside.
    if (cmd != "card" && cmd != "watch" && cmd != "uhf")
        return cli::usage_error("tagreader", "unknown command " + cmd);
    // Has to come before the commands, which call into the library and print through out(). From
    // here on, descriptor 1 normally leads to stderr or /dev/null, so results printed with plain
    // printf would be lost or mixed with diagnostics.
    tool::separate_library_output(args.verbose);

    // The name was checked above, so the final branch can only be uhf. A new command needs an
    // entry in both places, or it would be rejected there or run as uhf here.
    int status;
    if (cmd == "card")
        status = tool::run_card(args);
    else if (cmd == "watch")
        status = tool::run_watch(args);
    else
        status = tool::run_uhf(args);
    // Finishes the stream that carried the results, not stdout, which by now belongs to the
    // library's lines. If the copy could not be made, out() is still stdout and the call works the
    // same.
    return cli::finish_output("tagreader", tool::out(), status);
}
