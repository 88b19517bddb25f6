// SPDX-License-Identifier: MIT
// alarmfleet: watches every alarm panel on an MQTT broker.
#include "watch.h"

#include "cli/args.h"
#include "cli/errors.h"
#include "cli/number.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns the command line into an Options and hands it to watch(), whose result becomes the exit
// status. Single values are checked while the options are gathered; checks that depend on the
// final choice, and those that touch files, come after the loop. Any failure returns at once with
// its message, so watch() runs only when all checks have passed.
const char kHelp[] =
    "Usage: alarmfleet [--host HOST] [--port PORT] [--user USER] [--password-file FILE]\n"
    "                  [--cafile FILE] [--share GROUP] [--keepalive SECONDS] [--json]\n"
    "\n"
    "Watches every alarm panel on an MQTT broker (the topics alarmpanel/+/#) and shows\n"
    "each panel's availability, state, sensors in alarm, troubles and last event: a\n"
    "table redrawn in place when standard output is a terminal, one line per change\n"
    "otherwise. Ctrl-C (or SIGTERM) ends it with a summary.\n"
    "\n"
    "Options:\n"
    "  --host HOST           the broker's host name or address (default 127.0.0.1)\n"
    "  --port PORT           the broker's port (default 1883, 8883 with --cafile)\n"
    "  --user USER           the user name to log in with\n"
    "  --password-file FILE  the password: the first line of FILE\n"
    "  --cafile FILE         TLS, the broker's certificate checked against this CA file\n"
    "  --share GROUP         subscribe as one of the watchers of a shared subscription\n"
    "                        ($share/GROUP/alarmpanel/+/#): each message reaches one of\n"
    "                        them, and retained messages none\n"
    "  --keepalive SECONDS   MQTT keepalive, 5 to 3600 (default 30)\n"
    "  --json                one JSON object per line: each change, the connection's state,\n"
    "                        and the summary last\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "Options take their value as '--host H' or '--host=H'; '--' ends the options.\n"
    "\n"
    "Exit status: 0 stopped by a signal, 1 the broker refused the login or the output\n"
    "cannot be written, 2 wrong usage.\n";

// The first line of a password file, without its line end.
bool read_password(const std::string &path, std::string &password)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // An empty file makes getline() set only the fail and end bits. The return below tests bad(),
    // so such a file counts as read and gives an empty password.
    std::getline(in, password);
    // getline() drops the '\n' only; a file with CRLF line ends would leave the '\r' as part of
    // the password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return !in.bad();
}

}  // namespace

int main(int argc, char **argv)
{
    // These codes link the table below to the switch in the loop, so a new option needs an entry
    // in all three places. They start above the values a one-byte character can have.
    enum {
        kHost = 256,
        kPort,
        kUser,
        kPasswordFile,
        kCafile,
        kShare,
        kKeepalive,
        kJson
    };
    static const std::vector<cli::Option> options = {
        {"host", true, kHost},           {"port", true, kPort},
        {"user", true, kUser},           {"password-file", true, kPasswordFile},
        {"cafile", true, kCafile},       {"share", true, kShare},
        {"keepalive", true, kKeepalive}, {"json", false, kJson}};
    cli::Parsed parsed;
    // A negative result means carry on; anything else is already the exit status.
    const int early = cli::parse({"alarmfleet"}, argc, argv, options, parsed);
    if (early >= 0)
        return early;
    // Help is answered before operands and option values are looked at, so it works even next to a
    // bad port.
    if (parsed.help) {
        std::fputs(kHelp, stdout);
        return cli::finish_output("alarmfleet", stdout, cli::kOk);
    }
    if (!parsed.operands.empty())
        return cli::usage_error("alarmfleet", "unexpected argument '" + parsed.operands[0] + "'");

    alarmfleet::Options o;
    // The default depends on where standard output goes. It is set before the loop so that --json
    // can replace it.
    o.output = isatty(STDOUT_FILENO) ? alarmfleet::Output::table : alarmfleet::Output::lines;
    // Only the path is noted in the loop; if the option is repeated, the last file is the one
    // opened.
    std::string password_file;
    for (const auto &opt : parsed.options) {
        long n = 0;
        switch (opt.first) {
        case kHost:
            o.host = opt.second;
            break;
        case kPort:
            // The range check also makes the later cast from long to int lossless.
            if (!cli::parse_number(opt.second, 1, 65535, n))
                return cli::usage_error("alarmfleet", "--port " + opt.second + " is no port");
            o.port = int(n);
            break;
        case kUser:
            o.user = opt.second;
            break;
        case kPasswordFile:
            password_file = opt.second;
            break;
        case kCafile:
            o.cafile = opt.second;
            break;
        case kShare:
            o.share = opt.second;
            break;
        case kKeepalive:
            if (!cli::parse_number(opt.second, 5, 3600, n))
                return cli::usage_error("alarmfleet",
                                        "--keepalive " + opt.second + " is not 5 to 3600 seconds");
            o.keepalive = int(n);
            break;
        // Only kJson arrives here, because the other codes have their own case. An option added to
        // the table without one would switch the output to JSON.
        default:
            o.output = alarmfleet::Output::json;
            break;
        }
    }
    if (o.host.empty())
        return cli::usage_error("alarmfleet", "--host needs a host name or address");
    // A group name is one topic level without wildcards.
    if (!o.share.empty() && o.share.find_first_of("/+#") != std::string::npos)
        return cli::usage_error("alarmfleet", "--share: a group name has no '/', '+' or '#'");
    if (!password_file.empty() && !read_password(password_file, o.password))
        return cli::fail("alarmfleet", cli::kFailed,
                         "cannot read the password file " + password_file + ": " +
                             cli::describe_errno(errno));
    // This has to follow read_password(), as it looks at the password itself and not at whether
    // the option was given: an empty one counts as none and needs no user.
    if (!o.password.empty() && o.user.empty())
        return cli::usage_error("alarmfleet", "--password-file needs --user");
    // Tested here so that an unreadable file is reported by name before the watch starts. Only
    // access is checked, not what the file contains.
    if (!o.cafile.empty() && access(o.cafile.c_str(), R_OK) != 0)
        return cli::fail("alarmfleet", cli::kFailed,
                         "cannot read the CA file " + o.cafile + ": " + cli::describe_errno(errno));
    return alarmfleet::watch(o);
}
