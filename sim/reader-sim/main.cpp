// SPDX-License-Identifier: MIT
// reader-sim: plays a serial RFID reader on a pseudo-terminal. Prints the device path first,
// then takes commands on stdin (see docs/tagreader.md).
#include "sim.h"

#include "cli/args.h"
#include "cli/errors.h"
#include "cli/number.h"
#include "cli/stop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char Usage[] =
    "usage: reader-sim [--mode uhf900|raw|card1356] [options]\n"
    "  uhf900: --tags FILE     tag list (EPC [TID] per line, hex)\n"
    "          --interval MS   pause between streamed tag records (default 200, 0: flat out)\n"
    "  raw:    --file FILE     bytes to stream (default: bytes read from stdin)\n"
    "          --pace MS       pause between chunks (default 100)\n"
    "          --chunk N       bytes per chunk (default 5)\n"
    "          --loop          start the file again at its end\n"
    "  card1356: --card SERIAL   a card in the field, 8 hex digits (repeatable;\n"
    "                            default one card 12345678); the next options\n"
    "                            apply to the card given last:\n"
    "          --key B:KEY     key of block B, 12 hex digits (default FFFFFFFFFFFF)\n"
    "          --block B:DATA  contents of block B, 32 hex digits\n"
    "          --value B:N     block B as a value block holding N\n"
    "          --silent [N] / --corrupt [N]: leave out / corrupt the next N replies\n"
    "  --settings TEXT         line settings (default per mode, e.g. \"9600, 8, 1, n\")\n"
    "  --fault CMD             a stdin command run at start (repeatable)\n"
    "  -h, --help              this text; --version: the version\n"
    "Options take their value as '--mode raw' or '--mode=raw'. In the background of an\n"
    "interactive shell give </dev/null, or reader-sim stops on terminal input.\n";

}  // namespace

int main(int argc, char **argv)
{
    reader_sim::Options opt;
    std::vector<std::string> startup;
    enum {
        kMode = 256,
        kTags,
        kInterval,
        kFile,
        kPace,
        kChunk,
        kLoop,
        kSettings,
        kFault,
        kCard,
        kKey,
        kBlock,
        kValue,
        kSilent,
        kCorrupt
    };
    static const std::vector<cli::Option> options = {{"mode", true, kMode},
                                                     {"tags", true, kTags},
                                                     {"interval", true, kInterval},
                                                     {"file", true, kFile},
                                                     {"pace", true, kPace},
                                                     {"chunk", true, kChunk},
                                                     {"loop", false, kLoop},
                                                     {"settings", true, kSettings},
                                                     {"fault", true, kFault},
                                                     {"card", true, kCard},
                                                     {"key", true, kKey},
                                                     {"block", true, kBlock},
                                                     {"value", true, kValue},
                                                     {"silent", false, kSilent, 0, true},
                                                     {"corrupt", false, kCorrupt, 0, true}};
    cli::Parsed parsed;
    const int early = cli::parse_options({"reader-sim"}, argc, argv, options, Usage, parsed);
    if (early >= 0)
        return early;
    for (const auto &[id, value] : parsed.options) {
        switch (id) {
        case kMode:
            if (value != "uhf900" && value != "raw" && value != "card1356")
                return cli::usage_error("reader-sim", "unknown mode '" + value + "'");
            opt.mode = value;
            break;
        case kTags:
            opt.tags_file = value;
            break;
        case kInterval:
        case kPace:
        case kChunk: {
            // Milliseconds; a chunk of 1 byte up to 64 KiB.
            long n = 0;
            const bool chunk = id == kChunk;
            if (!cli::parse_number(value, chunk ? 1 : 0, chunk ? 65536 : cli::kMaxDelayMs, n))
                return cli::usage_error("reader-sim", "bad number '" + value + "'");
            (id == kInterval ? opt.interval_ms
             : id == kPace   ? opt.pace_ms
                             : opt.chunk) = static_cast<int>(n);
            break;
        }
        case kFile:
            opt.raw_file = value;
            break;
        case kLoop:
            opt.loop = true;
            break;
        case kSettings:
            opt.settings = value;
            break;
        case kFault:
            startup.push_back(value);
            break;
        case kCard:
            opt.cards.push_back("card " + value);
            break;
        case kKey:
            opt.cards.push_back("key " + value);
            break;
        case kBlock:
            opt.cards.push_back("block " + value);
            break;
        case kValue:
            opt.cards.push_back("value " + value);
            break;
        case kSilent:
            opt.cards.push_back(value.empty() ? "silent" : "silent " + value);
            break;
        case kCorrupt:
            opt.cards.push_back(value.empty() ? "corrupt" : "corrupt " + value);
            break;
        default:
            break;
        }
    }
    opt.raw_from_stdin = opt.mode == "raw" && opt.raw_file.empty();

    std::string error;
    std::unique_ptr<reader_sim::ReaderSim> sim = reader_sim::ReaderSim::create(opt, &error);
    if (!sim) {
        std::fprintf(stderr, "reader-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", sim->path().c_str());
    std::fflush(stdout);
    for (const std::string &cmd : startup) {
        std::string reply;
        if (!sim->command(cmd, reply))
            std::fprintf(stderr, "reader-sim: unknown command: %s\n", cmd.c_str());
    }

    if (!cli::catch_stop_signals()) {
        std::fprintf(stderr, "reader-sim: cannot create a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    // A line that hung up leaves the simulator nothing to do.
    sim->on_finished([] { cli::request_stop('h'); });

    // stdin: commands, or (raw mode without a file) the bytes to stream. After end of input
    // the simulator keeps running until a signal, a hang-up or "quit".
    bool input_open = true;
    bool quit = false;
    std::string line;
    while (!quit) {
        pollfd p[2] = {{cli::stop_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(p, input_open ? 2 : 1, -1) < 0 && errno != EINTR)
            break;
        if (p[0].revents & POLLIN)
            break;
        if (!input_open || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input_open = false;
            continue;
        }
        if (opt.raw_from_stdin) {
            sim->feed_raw(reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(n));
            continue;
        }
        line.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = line.find('\n')) != std::string::npos) {
            const std::string cmd = line.substr(0, nl);
            line.erase(0, nl + 1);
            if (cmd.empty() || cmd[0] == '#')
                continue;
            if (cmd == "quit") {
                quit = true;
                break;
            }
            std::string reply;
            if (!sim->command(cmd, reply))
                std::fprintf(stderr, "reader-sim: unknown command: %s\n", cmd.c_str());
            else if (!reply.empty())
                std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
