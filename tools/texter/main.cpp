// SPDX-License-Identifier: MIT
// texter: send an SMS or watch incoming SMS through the board's SMS daemon.
#include "commands.h"

#include "cli/args.h"
#include "cli/errors.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Parses the command line, checks the number of words and passes control to sendCommand or
// listenCommand, whose result becomes the exit status. Wrong usage is reported here, before either
// of them runs.
const char Usage[] =
    "Usage: texter send [--host H] PHONE TEXT\n"
    "       texter listen [--host H]\n"
    "\n"
    "Talks to the SMS daemon on TCP port 29255 of H (a numeric address, default 127.0.0.1).\n"
    "  send    sends TEXT to PHONE; exit status 0 when the daemon confirmed it,\n"
    "          otherwise 1 with a one-line reason on standard error\n"
    "  listen  prints each incoming SMS as one line, its three fields separated by\n"
    "          tabs, until interrupted (Ctrl-C)\n"
    "  --help  shows this text; --version shows the version\n"
    "'--host H' and '--host=H' alike; '--' ends the options (for a TEXT starting with '-').\n";

int usageError(const char *what)
{
    return cli::usage_error("texter", what);
}

}  // namespace

int main(int argc, char **argv)
{
    // Starts above the character codes, so it cannot clash with a short option.
    enum {
        kHost = 256
    };
    cli::Parsed parsed;
    const int early = cli::parse({"texter"}, argc, argv, {{"host", true, kHost}}, parsed);
    if (early >= 0)
        return early;
    if (parsed.help) {
        std::fputs(Usage, stdout);
        return cli::finish_output("texter", stdout, cli::kOk);
    }
    std::string host = "127.0.0.1";
    // The option table holds host alone, so the id needs no test; with "--host A --host B" the
    // last one, B, is used.
    for (const auto &o : parsed.options)
        host = o.second;
    const std::vector<std::string> &words = parsed.operands;
    if (words.empty())
        return usageError("missing command");
    if (words[0] == "send") {
        // The command word counts too, so a TEXT with spaces must be quoted to arrive as one word.
        if (words.size() != 3)
            return usageError("send needs PHONE and TEXT");
        return sendCommand(host, words[1], words[2]);
    }
    if (words[0] == "listen") {
        if (words.size() != 1)
            return usageError("listen takes no arguments");
        return listenCommand(argc, argv, host);
    }
    // The joined string is a temporary that lives until the call returns, so its pointer stays
    // valid long enough.
    return usageError(("unknown command " + words[0]).c_str());
}
