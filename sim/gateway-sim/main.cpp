// SPDX-License-Identifier: MIT
// gateway-sim: the simulated sensor-network gateway daemon, for use by hand,
// from scripts and by the demo. See docs/meshlink.md.
#include "gateway_sim.h"
#include "network.h"
#include "scenario.h"
#include "script.h"

#include "cli/args.h"
#include "cli/errors.h"
#include "cli/number.h"
#include "cli/stop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gateway_sim;

namespace {

// Turns the command line into a running simulated gateway and keeps it up until something asks for
// a stop. The options are parsed and the server is configured and started first; then the optional
// scenario and a command thread work on the same server while the main thread waits. The command
// thread runs the scripts in order and then standard input, and ends the program through the same
// stop request that the main thread waits for. Shutdown wakes that thread, joins it, and only then
// stops the scenario and the server.
const char kUsage[] =
    "usage: gateway-sim [options]\n"
    "  --host ADDR         address to listen on (default 127.0.0.1; \"auto\": a free 127.x.y.z)\n"
    "  --port N            port (default 17239)\n"
    "  --script FILE       run the commands of FILE first (may be repeated)\n"
    "  --network FILE      answer node queries from this network description\n"
    "  --scenario          periodic alarms: presence 0002 and gas 0003, 5 s every 20 s\n"
    "  --period S          scenario: seconds from one alarm to the next (default 20)\n"
    "  --duration S        scenario: seconds an alarm lasts (default 5)\n"
    "  --handshake MODE    answer to register: normal, silent, wrong-type, close,\n"
    "                      malformed, partial (default normal)\n"
    "  --no-stdin          do not read commands from standard input; run until a\n"
    "                      signal or a script's quit\n"
    "  --quiet             do not log connections and messages\n"
    "  -h, --help          this text; --version: the version\n"
    "Options take their value as '--port N' or '--port=N'.\n"
    "Commands (scripts and standard input) are listed in docs/meshlink.md; end of\n"
    "standard input stops the simulator.\n";

std::mutex g_out_mutex;

// Called from the command thread, the main thread and, as the log callback, the server. The lock
// keeps a line and its line feed together, and the flush makes each line visible at once when
// stdout is a pipe or a file, where stdio would otherwise hold it back.
void say(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_out_mutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool parse_seconds(const char *text, std::chrono::milliseconds &out)
{
    char *end = nullptr;
    const double s = std::strtod(text, &end);
    // Rejects empty text, trailing characters as in "5s", zero, negatives and anything over a day.
    // Writing !(s > 0) instead of s <= 0 also rejects NaN, which fails every comparison.
    if (end == text || *end != '\0' || !(s > 0) || s > 86400)
        return false;
    // Fractions are accepted and cut to whole milliseconds: "2.5" gives 2500.
    out = std::chrono::milliseconds(static_cast<long>(s * 1000));
    return true;
}

// Reads lines from a descriptor until its end or until stop_fd is readable.
// Returns false when the runner said quit.
bool run_fd_lines(int fd, int stop_fd, ScriptRunner &runner)
{
    std::string pending;
    int number = 0;
    char buf[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // Waits without a timeout, so a stop has to arrive through stop_fd; a signal that merely
        // interrupts the wait restarts it.
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        // Looked at before the input, so a stop wins even when more commands are ready to be read.
        if (p[1].revents)
            return true;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read may bring several lines or only part of one. With "a\nb" in pending, "a" runs
        // and "b" stays until a later read completes it.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::string error;
            ++number;
            const auto r = runner.run_line(line, error);
            if (r == ScriptRunner::Result::quit)
                return false;
            if (r == ScriptRunner::Result::error)
                say("stdin:" + std::to_string(number) + ": " + error);
        }
    }
    // The last line may lack its line feed; it is run at the end of the input all the same.
    if (!pending.empty()) {
        std::string error;
        if (runner.run_line(pending, error) == ScriptRunner::Result::quit)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1";
    long port = GatewaySim::default_port;
    std::vector<std::string> scripts;
    std::string network_file;
    bool scenario_on = false, read_stdin = true, quiet = false;
    ScenarioOptions scenario_options;
    Handshake handshake = Handshake::normal;

    enum {
        // Starts above every 8-bit character value, so no id here can equal a single-letter option
        // such as 'h'.
        kHost = 256,
        kPort,
        kScript,
        kNetwork,
        kScenario,
        kPeriod,
        kDuration,
        kHandshake,
        kNoStdin,
        kQuiet
    };
    static const std::vector<cli::Option> options = {
        {"host", true, kHost},          {"port", true, kPort},
        {"script", true, kScript},      {"network", true, kNetwork},
        {"scenario", false, kScenario}, {"period", true, kPeriod},
        {"duration", true, kDuration},  {"handshake", true, kHandshake},
        {"no-stdin", false, kNoStdin},  {"quiet", false, kQuiet}};
    cli::Parsed parsed;
    const int early = cli::parse_options({"gateway-sim"}, argc, argv, options, kUsage, parsed);
    // Zero or more is an exit status to return right away; a negative value means carry on.
    if (early >= 0)
        return early;
    for (const auto &[id, value] : parsed.options) {
        const char *v = value.c_str();
        if (id == kHost) {
            host = value;
        } else if (id == kPort) {
            if (!cli::parse_decimal(value, 65535, port))
                return cli::usage_error("gateway-sim", "bad port '" + value + "'");
        } else if (id == kScript) {
            // Scripts accumulate, whereas a repeated single-value option overwrites the earlier
            // value.
            scripts.push_back(value);
        } else if (id == kNetwork) {
            network_file = value;
        } else if (id == kScenario) {
            scenario_on = true;
        } else if (id == kPeriod || id == kDuration) {
            auto &target = id == kPeriod ? scenario_options.period : scenario_options.duration;
            if (!parse_seconds(v, target))
                return cli::usage_error("gateway-sim",
                                        std::string("bad ") +
                                            (id == kPeriod ? "--period" : "--duration") + " '" +
                                            value + "'");
        } else if (id == kHandshake) {
            if (!parse_handshake(v, handshake))
                return cli::usage_error("gateway-sim", "bad handshake mode '" + value + "'");
        } else if (id == kNoStdin) {
            read_stdin = false;
        } else if (id == kQuiet) {
            quiet = true;
        }
    }

    // SIGHUP too: a closed terminal ends the simulator cleanly.
    const int stop_fd = eventfd(0, EFD_CLOEXEC);
    if (!cli::catch_stop_signals(true) || stop_fd < 0) {
        std::perror("gateway-sim");
        return 1;
    }

    // Declared before sim and therefore destroyed after it, because sim is given a pointer to this
    // object.
    Network network;
    GatewaySim sim;
    if (!network_file.empty()) {
        std::string error;
        if (!network.load_file(network_file, error)) {
            std::fprintf(stderr, "gateway-sim: %s\n", error.c_str());
            return 1;
        }
        sim.set_network(&network);
    }
    if (!quiet)
        sim.set_log(say);
    // Set before start(), so even the first client to connect meets the chosen mode.
    sim.set_handshake(handshake);
    std::string error;
    if (!sim.start(host, static_cast<uint16_t>(port), &error)) {
        std::fprintf(stderr, "gateway-sim: %s\n", error.c_str());
        return 1;
    }
    // Prints the address the server reports, not the option text, since the host may have been
    // given as "auto".
    say("gateway-sim listening on " + sim.host() + ":" + std::to_string(sim.port()));

    Scenario scenario(sim);
    if (scenario_on) {
        // The presence sensor alarms a tenth of a period after the start, the
        // gas sensor half a period later.
        const auto tenth = scenario_options.period / 10;
        // With a period of 60 s the offsets are 6 s and 36 s; the default 20 s gives 2 s and 12 s.
        // Both indexes rely on the two sensors that ScenarioOptions holds by default.
        scenario_options.sensors[0].offset = tenth;
        scenario_options.sensors[1].offset = tenth + scenario_options.period / 2;
        scenario.start(scenario_options);
    }

    ScriptRunner runner(sim, say);
    std::thread commands([&] {
        bool go_on = true;
        for (const std::string &file : scripts) {
            std::ifstream in(file);
            if (!in) {
                // An unreadable script is reported and skipped; the remaining ones still run.
                say("gateway-sim: cannot read script " + file);
                continue;
            }
            // False means the script said quit, which skips the remaining scripts and standard
            // input as well.
            if (!(go_on = runner.run_stream(in, file)))
                break;
        }
        bool quit = !go_on;
        // The result of run_fd_lines is not needed: quit and end of input both stop the simulator.
        // With --no-stdin, finished scripts leave quit false, so the thread ends while the server
        // keeps running.
        if (go_on && read_stdin)
            quit = true, run_fd_lines(STDIN_FILENO, stop_fd, runner);
        if (quit)
            cli::request_stop('q');
    });

    cli::wait_for_stop();
    // Stop everything: the command reader, the scenario, the server.
    runner.interrupt();
    const uint64_t one = 1;
    // The command thread may be in a script's sleep or in poll(): interrupt() ends the first, this
    // write the second, and join() needs both. Nobody reads the eventfd, so it stays readable even
    // if the thread reaches poll() later.
    ssize_t r = write(stop_fd, &one, sizeof one);
    (void)r;
    commands.join();
    scenario.stop();
    sim.stop();
    say("gateway-sim stopped");
    return 0;
}
