// SPDX-License-Identifier: MIT
// sms-sim: a stand-in for the board's SMS daemon, for tests, demos and use by hand.
#include "smssim/commands.h"
#include "smssim/json_line.h"
#include "smssim/simulator.h"
#include "smssim/terminal_text.h"

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/number.h"
#include "cli/stop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char Usage[] =
    "Usage: sms-sim [OPTIONS]\n"
    "Simulates the SMS daemon: answers send requests on TCP port 29255 and pushes\n"
    "incoming SMS to connected receivers on command.\n"
    "\n"
    "  --host H        address to listen on (default 127.0.0.1; \"auto\": a random 127.x.y.z)\n"
    "  --port P        port (default 29255)\n"
    "  --mode M        answer mode: normal, refuse, silent, trickle, trickle-endless,\n"
    "                  close, nolf (default normal)\n"
    "  --trickle-ms MS delay between trickled bytes (default 100)\n"
    "  --log FILE      append one JSON object a line per SMS to FILE\n"
    "  --script FILE   run the commands of FILE first, then those of standard input\n"
    "  -h, --help      show this text; --version: the version\n"
    "Options take their value as '--port P' or '--port=P'.\n"
    "\n"
    "Standard output: \"listening on H:P\", then \"SMS to PHONE: TEXT\" per send request\n"
    "(control bytes shown as \\n \\r \\t \\\\ \\xHH).\n"
    "Commands (standard input or script), one a line:\n"
    "  sms NUMBER TIME TEXT...   push an incoming SMS from NUMBER to every receiver\n"
    "                            (TIME \"now\": the present time, 2026/12/13,21:03:05)\n"
    "  raw BYTES                 push bytes as they are (\\n \\r \\t \\\\ \\xHH)\n"
    "  mode M [NUMBER] | trickle MS | close | wait MS | wait-receivers N [MS] | quit\n";

// Runs one command; false when the simulator should end.
bool command(smssim::Simulator &sim, const std::string &line, bool *failed)
{
    std::string message;
    const smssim::CommandResult r = smssim::run_command(sim, line, &message);
    if (r == smssim::CommandResult::Quit)
        return false;
    // Only ever set, never reset: one failed command marks the whole run, while later commands
    // still execute.
    if (r == smssim::CommandResult::Error)
        *failed = true;
    // Confirmations go to standard error, so standard output carries just the address line and the
    // received SMS.
    if (!message.empty())
        std::fprintf(stderr, "sms-sim: %s\n", message.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    smssim::Options options;
    options.host = "127.0.0.1";
    std::string log_path, script_path;
    enum {
        kHost = 256,
        kPort,
        kMode,
        kTrickleMs,
        kLog,
        kScript
    };
    static const std::vector<cli::Option> option_table = {
        {"host", true, kHost}, {"port", true, kPort},
        {"mode", true, kMode}, {"trickle-ms", true, kTrickleMs},
        {"log", true, kLog},   {"script", true, kScript}};
    cli::Parsed parsed;
    const int early = cli::parse_options({"sms-sim"}, argc, argv, option_table, Usage, parsed);
    if (early >= 0)
        return early;
    for (const auto &[id, value] : parsed.options) {
        if (id == kHost) {
            options.host = value;
        } else if (id == kPort) {
            long port = 0;
            if (!cli::parse_decimal(value, 65535, port))
                return cli::usage_error("sms-sim", "bad port: " + value);
            options.port = uint16_t(port);
        } else if (id == kMode) {
            if (!smssim::parse_mode(value.c_str(), &options.mode))
                return cli::usage_error("sms-sim", "unknown mode: " + value);
        } else if (id == kTrickleMs) {
            long ms = 0;
            if (!cli::parse_decimal(value, cli::kMaxDelayMs, ms))
                return cli::usage_error("sms-sim", "bad delay: " + value);
            options.trickle_ms = int(ms);
        } else if (id == kLog) {
            log_path = value;
        } else if (id == kScript) {
            script_path = value;
        }
    }

    setvbuf(stdout, nullptr, _IOLBF, 0);

    // The log holds phone numbers and texts: readable by its owner only, and never written
    // through a link that someone else put in its place.
    int log = -1;
    if (!log_path.empty()) {
        log =
            ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (log < 0) {
            std::fprintf(stderr, "sms-sim: cannot open log %s: %s\n", log_path.c_str(),
                         errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
            return 1;
        }
    }

    // Before the simulator accepts anyone: clients that fill the descriptor
    // table must not leave the program without its signal pipe.
    if (!cli::catch_stop_signals()) {
        std::fprintf(stderr, "sms-sim: cannot create a pipe: %s\n", std::strerror(errno));
        return 1;
    }

    // Outlives the simulator, whose thread prints under it until it is stopped.
    std::mutex out_mutex;
    smssim::Simulator sim(options);
    sim.set_on_sms([&](const smssim::Sms &sms) {
        std::lock_guard<std::mutex> lock(out_mutex);
        // The bytes come from the network: no control byte reaches the terminal.
        std::printf("SMS to %s: %s\n", smssim::terminal_text(sms.phone).c_str(),
                    smssim::terminal_text(sms.text).c_str());
        if (log >= 0) {
            const std::string line = smssim::json_line(sms);
            // One write per line (O_APPEND): lines of concurrent writers never interleave.
            if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                std::fprintf(stderr, "sms-sim: cannot write log %s: %s\n", log_path.c_str(),
                             std::strerror(errno));
        }
    });
    if (!sim.start()) {
        std::fprintf(stderr, "sms-sim: cannot listen on %s:%u: %s\n", options.host.c_str(),
                     unsigned(options.port), std::strerror(errno));
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(out_mutex);
        std::printf("listening on %s:%u\n", sim.host().c_str(), unsigned(sim.port()));
    }

    bool failed = false;
    const cli::Commands ended =
        cli::run_commands("sms-sim", script_path,
                          [&](const std::string &line) { return command(sim, line, &failed); });
    sim.stop();
    if (ended == cli::Commands::script_error)
        return 1;
    return ended == cli::Commands::script_stop && failed ? 1 : 0;
}
