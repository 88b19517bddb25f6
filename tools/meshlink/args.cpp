// SPDX-License-Identifier: MIT
// Command-line parsing and help texts.
#include "cli.h"
#include "node_types.h"

#include "cli/args.h"

#include <vector>

namespace meshlink_tool {

namespace {

// Turns the command line into an Args or a Failure and supplies the help texts. parse_args()
// leaves the option syntax to cli::parse(), then copies the options, takes the first operand as
// the command and keeps the rest as positional words. Those words are not checked here, neither in
// number nor in form. help_text() selects by the same command names, so a name added to this list
// also needs a branch there, or its help falls back to the general text.
const char *const kCommands[] = {"nodes", "node", "data", "send", "watch"};

// The comparison is exact: upper case and abbreviations do not match.
bool known_command(const std::string &name)
{
    for (const char *c : kCommands)
        if (name == c)
            return true;
    return false;
}

const char kUsage[] =
    "Usage: meshlink [--host HOST] [--json] COMMAND [ARGS]\n"
    "\n"
    "Talks to the sensor-network gateway daemon (TCP port 17239).\n"
    "\n"
    "Commands:\n"
    "  nodes                            list every node of the network\n"
    "  node ADDR                        describe the node at ADDR\n"
    "  node --type T [--sel S]          describe a node by type and selector\n"
    "  data ADDR POINT                  read the data of a point\n"
    "  data --type T [--sel S]          read data by node type and selector\n"
    "  send ADDR POINT HEXBYTES         send data to a point\n"
    "  send --type T [--sel S] HEXBYTES send data by node type and selector\n"
    "  watch                            print the gateway's events until interrupted\n"
    "\n"
    "Options:\n"
    "  --host HOST   gateway host name or IPv4 address (default 127.0.0.1)\n"
    "  --json        machine-readable output: one JSON value per line\n"
    "  -h, --help    this text; 'meshlink COMMAND --help' for a command\n"
    "  --version     the version\n"
    "Options take their value as '--host H' or '--host=H'; '--' ends the options.\n"
    "\n"
    "Numbers (ADDR, POINT, selectors, node types) are hexadecimal as on the\n"
    "gateway's wire, with or without 0x. Exit status: 0 success, 1 the gateway\n"
    "did not answer as asked, 2 wrong usage.\n";

const char kNodesHelp[] =
    "Usage: meshlink [--host HOST] [--json] nodes\n"
    "\n"
    "Lists every node the gateway knows: address, aux value, identifier and\n"
    "point descriptors (three bytes each). With --json: one array of objects\n"
    "{addr, aux, ident, point_count, points}.\n";

const char kNodeHelp[] = "Usage: meshlink [--host HOST] [--json] node ADDR\n"
                         "       meshlink [--host HOST] [--json] node --type T [--sel S]\n"
                         "\n"
                         "Describes one node, named by its 16-bit address (hex) or by a node type\n"
                         "and a selector byte (default 0) whose meaning the gateway gives.\n";

const char kDataHelp[] = "Usage: meshlink [--host HOST] [--json] data ADDR POINT\n"
                         "       meshlink [--host HOST] [--json] data --type T [--sel S]\n"
                         "\n"
                         "Reads the current data of a point and prints it as hex bytes. With\n"
                         "--json: {len, data}.\n";

// The limits told here are not enforced by parse_args(), which passes HEXBYTES on as an ordinary
// word.
const char kSendHelp[] =
    "Usage: meshlink [--host HOST] [--json] send ADDR POINT HEXBYTES\n"
    "       meshlink [--host HOST] [--json] send --type T [--sel S] HEXBYTES\n"
    "\n"
    "Sends data to a point: HEXBYTES are two hex digits per byte, no\n"
    "separators (\"\" sends none), at most 511 bytes. Succeeds when the gateway\n"
    "answers with a status, whatever it says; prints nothing (with --json:\n"
    "{\"sent\":N}).\n";

const char kWatchHelp[] =
    "Usage: meshlink [--host HOST] [--json] watch\n"
    "\n"
    "Registers with the gateway and prints each event as it arrives, one line\n"
    "each, until interrupted (Ctrl-C or SIGTERM); then unregisters. Lines:\n"
    "  data addr=0002 desc0=01 type=09(security) desc2=00 data=01\n"
    "  ident addr=0005 aux=0000 ident=0102030405060708\n"
    "  points addr=0005 count=2 points=01:06:00,02:09:00\n"
    "  addr addr=0005\n"
    "Exit status 0 when interrupted, 1 when the gateway cannot be reached or\n"
    "ends the registration.\n";

// Starts with a line feed to leave a blank line after the command's help; node_type_table() is
// appended right behind it.
const char kTypesHelp[] = "\nNode types (for --type, by name or hex code):\n";

Failure usage(const std::string &message)
{
    // cli::kUsage is the exit code; the unqualified kUsage in this namespace is the help text, so
    // the qualifier matters.
    return Failure{cli::kUsage, message + " (try 'meshlink --help')"};
}

}  // namespace

std::string help_text(const std::string &command)
{
    if (command == "nodes")
        return kNodesHelp;
    if (command == "node")
        return std::string(kNodeHelp) + kTypesHelp + node_type_table();
    if (command == "data")
        return std::string(kDataHelp) + kTypesHelp + node_type_table();
    if (command == "send")
        return std::string(kSendHelp) + kTypesHelp + node_type_table();
    if (command == "watch")
        return kWatchHelp;
    // Reached for an empty command too, which is what a plain --help leaves behind.
    return kUsage;
}

bool parse_args(int argc, char **argv, Args &args, Failure &failure)
{
    // Starting at 256 keeps these codes beyond any one-byte character, so none can equal a short
    // option letter such as 'h'.
    enum {
        kHost = 256,
        kJson,
        kType,
        kSel
    };
    static const std::vector<cli::Option> options = {
        {"host", true, kHost}, {"json", false, kJson}, {"type", true, kType}, {"sel", true, kSel}};
    cli::Parsed parsed;
    const int early = cli::parse({"meshlink"}, argc, argv, options, parsed);
    // A negative result means carry on; zero or more is the exit code to end with, zero included.
    if (early >= 0) {
        failure = Failure{early, ""};  // the version, or a usage error already printed
        return false;
    }
    args.help = parsed.help;
    // A later entry overwrites an earlier one, so with --host given twice the last in the list
    // counts.
    for (const auto &o : parsed.options) {
        switch (o.first) {
        case kHost:
            args.host = o.second;
            break;
        case kJson:
            args.format = Format::json;
            break;
        case kType:
            args.type = o.second;
            // Recorded separately from the value, so that --type with an empty value still counts
            // as given.
            args.by_type = true;
            break;
        // Stands for kSel, the one code left. A new option needs a case of its own, or its value
        // would end up in sel.
        default:
            args.sel = o.second;
            break;
        }
    }
    for (const std::string &word : parsed.operands) {
        // Once the command is set, every further word is positional, even one that is itself a
        // command name. "send 0002 01 ff" gives the command send and three positional words.
        if (!args.command.empty()) {
            args.positional.push_back(word);
        } else if (known_command(word)) {
            args.command = word;
        } else {
            // This comes before the help check, so an unknown command is an error even together
            // with --help.
            failure = usage("unknown command '" + word + "'");
            return false;
        }
    }
    // Must precede the checks below: help is valid without a command and with an empty host.
    if (args.help)
        return true;
    if (args.command.empty()) {
        failure = usage("no command given");
        return false;
    }
    // An empty value can be given as "--host=", so having the option does not ensure a usable
    // name.
    if (args.host.empty()) {
        failure = usage("--host needs a host name or address");
        return false;
    }
    return true;
}

}  // namespace meshlink_tool
