// SPDX-License-Identifier: MIT
// centre-sim: a monitoring centre's receiver (SIA DC-09 over TCP and UDP) for tests, the demo
// and use by hand, with the faults a real centre or its network can show.
#include "receiver.h"

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/lines.h"
#include "cli/number.h"
#include "cli/stop.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs a DC-09 receiver from the command line and steers it with text commands while it serves.
// main turns the options into a centresim::Options, starts the receiver and then stays in
// cli::run_commands, which hands lines to run and through it to command. Frames are answered
// meanwhile on the receiver's own thread, which calls back here to print a line for each. The two
// threads meet in the receiver's locked setters and in the mutex around standard output. The
// callback has to be set before start(), and stop() comes after the command loop has ended.
const char Usage[] =
    "Usage: centre-sim [OPTIONS]\n"
    "Simulates a monitoring centre's receiver: SIA DC-09 frames on TCP and UDP of one\n"
    "address and port, each answered as the mode says.\n"
    "\n"
    "  --host H          address to listen on (default 127.0.0.1; \"auto\": a random 127.x.y.z)\n"
    "  --port P          TCP and UDP port (default 9111; 0: a free one)\n"
    "  --mode M          ack, nak, duh, silent, half, badcrc, close, trickle (default ack)\n"
    "  --key-file FILE   AES key as hexadecimal text, for encrypted frames\n"
    "  --nak-offset S    mode nak: the centre's clock is S seconds ahead (default 300)\n"
    "  --trickle-ms MS   mode trickle: delay between the answer's bytes (default 20)\n"
    "  --script FILE     run the commands of FILE first, then those of standard input\n"
    "  -h, --help        show this text; --version: the version\n"
    "\n"
    "Standard output: \"listening on H:P\", then a line per frame:\n"
    "  TCP SIA-DCS 0003 #1234 [#1234|NBA001] presence-alarm 1 _20:03:05,01-03-2027 -> ACK\n"
    "and \" (duplicate)\" behind it when an event frame repeats the sequence number of the\n"
    "last event taken from its account (answered all the same, not taken again).\n"
    "Commands (standard input or script), one a line:\n"
    "  mode M | nak-offset S | close | wait MS | wait-frames N [MS] | quit\n"
    "At the end of standard input it goes on serving until quit or SIGTERM/SIGINT.\n";

// Error and Quit are kept apart because a mistyped command must not end the program: run goes on
// after the first and stops at the second.
enum class Result {
    Ok,
    Error,
    Quit
};

// Carries out one command line on the calling thread. On Error *message holds the reason;
// otherwise it is left untouched, which run relies on to decide whether to print.
Result command(centresim::Receiver &r, const std::string &line, std::string *message)
{
    std::istringstream words(line);
    // Words that are not there stay empty strings, and anything after the third word is ignored.
    std::string verb, arg, arg2;
    words >> verb >> arg >> arg2;
    long n = 0;
    // Blank lines and lines whose first word starts with # do nothing, so a script can hold
    // comments.
    if (verb.empty() || verb[0] == '#')
        return Result::Ok;
    if (verb == "quit")
        return Result::Quit;
    if (verb == "mode") {
        centresim::Mode m;
        if (!centresim::parse_mode(arg, &m)) {
            *message = "unknown mode: " + arg;
            return Result::Error;
        }
        r.set_mode(m);
        return Result::Ok;
    }
    if (verb == "nak-offset") {
        // The sign is taken off before parsing and put back afterwards: "-300" is parsed as 300
        // and set as -300. The limit of 366 days is 31622400 seconds, which fits an int.
        const bool negative = !arg.empty() && arg[0] == '-';
        if (!cli::parse_decimal(negative ? arg.substr(1) : arg, 86400 * 366, n)) {
            *message = "bad offset: " + arg;
            return Result::Error;
        }
        r.set_nak_offset(int(negative ? -n : n));
        return Result::Ok;
    }
    if (verb == "close") {
        r.close_clients();
        return Result::Ok;
    }
    if (verb == "wait") {
        if (!cli::parse_decimal(arg, cli::kMaxDelayMs, n)) {
            *message = "bad delay: " + arg;
            return Result::Error;
        }
        // Only the command thread sleeps; the receiver's thread keeps answering frames during the
        // wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
        return Result::Ok;
    }
    if (verb == "wait-frames") {
        // Milliseconds to wait when the command gives no second number.
        long ms = 10000;
        if (!cli::parse_decimal(arg, 1000000, n) ||
            (!arg2.empty() && !cli::parse_decimal(arg2, cli::kMaxDelayMs, ms))) {
            *message = "usage: wait-frames N [MS]";
            return Result::Error;
        }
        // N counts from the start of the receiver, not from this command: with 3 frames already
        // received, "wait-frames 5" waits for 2 more, and "wait-frames 3" returns at once. Bad and
        // duplicate frames count too.
        if (r.wait_frames(size_t(n), int(ms)) < size_t(n)) {
            *message = "wait-frames: fewer than " + arg + " frames";
            return Result::Error;
        }
        return Result::Ok;
    }
    *message = "unknown command: " + verb;
    return Result::Error;
}

// Runs one command and reports its error, if there is one. False means quit and nothing else; a
// failed command returns true like a successful one.
bool run(centresim::Receiver &r, const std::string &line)
{
    std::string message;
    const Result result = command(r, line, &message);
    if (!message.empty())
        std::fprintf(stderr, "centre-sim: %s\n", message.c_str());
    return result != Result::Quit;
}

}  // namespace

int main(int argc, char **argv)
{
    centresim::Options options;
    std::string script_path;
    // The ids begin at 256, beyond the value of a single-byte character, so they cannot be
    // mistaken for a short option's letter.
    enum {
        kHost = 256,
        kPort,
        kMode,
        kKeyFile,
        kNakOffset,
        kTrickleMs,
        kScript
    };
    static const std::vector<cli::Option> option_table = {{"host", true, kHost},
                                                          {"port", true, kPort},
                                                          {"mode", true, kMode},
                                                          {"key-file", true, kKeyFile},
                                                          {"nak-offset", true, kNakOffset},
                                                          {"trickle-ms", true, kTrickleMs},
                                                          {"script", true, kScript}};
    cli::Parsed parsed;
    // A result of zero or more is the exit status to end with at once; a negative one means that
    // the options were parsed and the program goes on.
    const int early = cli::parse_options({"centre-sim"}, argc, argv, option_table, Usage, parsed);
    if (early >= 0)
        return early;
    // Options are applied in the order of the parsed list, so a later entry with the same id
    // replaces the earlier value.
    for (const auto &[id, value] : parsed.options) {
        long n = 0;
        if (id == kHost) {
            options.host = value;
        } else if (id == kPort) {
            if (!cli::parse_decimal(value, 65535, n))
                return cli::usage_error("centre-sim", "bad port: " + value);
            options.port = uint16_t(n);
        } else if (id == kMode) {
            if (!centresim::parse_mode(value, &options.mode))
                return cli::usage_error("centre-sim", "unknown mode: " + value);
        } else if (id == kKeyFile) {
            std::ifstream f(value);
            std::string text, why;
            // Remembers whether a line was read at all, because the message below differs: why is
            // filled by parse_key, which is not called when reading failed.
            const bool read = f && cli::read_line(f, text, 256) == cli::Line::ok;
            if (!read || !dc09::parse_key(text, &options.key, &why))
                return cli::usage_error("centre-sim", "key file " + value + ": " +
                                                          (read ? why : "cannot be read"));
        } else if (id == kNakOffset) {
            const bool negative = !value.empty() && value[0] == '-';
            if (!cli::parse_decimal(negative ? value.substr(1) : value, 86400 * 366, n))
                return cli::usage_error("centre-sim", "bad offset: " + value);
            options.nak_offset_s = int(negative ? -n : n);
        } else if (id == kTrickleMs) {
            if (!cli::parse_decimal(value, cli::kMaxDelayMs, n))
                return cli::usage_error("centre-sim", "bad delay: " + value);
            options.trickle_ms = int(n);
        } else if (id == kScript) {
            script_path = value;
        }
    }

    // Line buffering lets a test that reads through a pipe see each line as it is printed; a pipe
    // would otherwise get full buffering, and "listening on" could stay in the buffer.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!cli::catch_stop_signals()) {
        std::fprintf(stderr, "centre-sim: cannot create a pipe: %s\n", std::strerror(errno));
        return 1;
    }

    // Declared before the receiver and therefore destroyed after it: the receiver's destructor
    // joins the thread whose callback locks this mutex.
    std::mutex out_mutex;
    centresim::Receiver receiver(options);
    receiver.set_on_frame([&](const centresim::Received &r) {
        std::lock_guard<std::mutex> lock(out_mutex);
        // Frames hold printable ASCII only once parsed; a bad frame is shown by its error.
        std::printf("%s\n", centresim::describe(r).c_str());
    });
    std::string error;
    if (!receiver.start(&error)) {
        std::fprintf(stderr, "centre-sim: %s\n", error.c_str());
        return 1;
    }
    {
        // The receiver's thread is already running here and may be printing a frame. host() and
        // port() give what was really bound, which differs from the options for port 0 or host
        // "auto".
        std::lock_guard<std::mutex> lock(out_mutex);
        std::printf("listening on %s:%u\n", receiver.host().c_str(), unsigned(receiver.port()));
    }

    // The main thread stays in this call while the receiver serves.
    const cli::Commands ended = cli::run_commands(
        "centre-sim", script_path, [&](const std::string &line) { return run(receiver, line); });
    // Joins the receiver's thread, so no frame is printed after this point. Only a script error
    // makes the exit status 1.
    receiver.stop();
    return ended == cli::Commands::script_error ? 1 : 0;
}
