// texter: send an SMS or watch incoming SMS through the board's SMS daemon.
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char Usage[] =
    "Usage: texter send [--host H] PHONE TEXT\n"
    "       texter listen [--host H]\n"
    "\n"
    "Talks to the SMS daemon on TCP port 29255 of H (a numeric address, default 127.0.0.1).\n"
    "  send    sends TEXT to PHONE; exit status 0 when the daemon confirmed it,\n"
    "          otherwise 1 with a one-line reason on standard error\n"
    "  listen  prints each incoming SMS as one line, its three fields separated by\n"
    "          tabs, until interrupted (Ctrl-C)\n"
    "  --help  shows this text\n";

int usageError(const char *what)
{
    std::fprintf(stderr, "texter: %s\n%s", what, Usage);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (!std::strcmp(arg, "--host")) {
            if (++i == argc)
                return usageError("--host needs an address");
            host = argv[i];
        } else if (!std::strcmp(arg, "--")) {
            for (++i; i < argc; ++i)
                words.emplace_back(argv[i]);
        } else if (arg[0] == '-' && arg[1] == '-') {
            return usageError((std::string("unknown option ") + arg).c_str());
        } else {
            words.emplace_back(arg);
        }
    }
    if (words.empty())
        return usageError("missing command");
    if (words[0] == "send") {
        if (words.size() != 3)
            return usageError("send needs PHONE and TEXT");
        return sendCommand(host, words[1], words[2]);
    }
    if (words[0] == "listen") {
        if (words.size() != 1)
            return usageError("listen takes no arguments");
        return listenCommand(argc, argv, host);
    }
    return usageError(("unknown command " + words[0]).c_str());
}
