// SPDX-License-Identifier: MIT
#include "cli/commands.h"

#include "cli/lines.h"
#include "cli/stop.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace cli {

// Feeds the lines of an optional script to the callback, then those of standard input, until a
// stop request or a callback that returns false; the result tells which one ended it.
// catch_stop_signals() has to run first, since poll ignores the -1 that stop_fd() gives before it.
// The stop pipe is looked at only once the script is done.
Commands run_commands(const char *program, const std::string &script,
                      const std::function<bool(const std::string &line)> &command)
{
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::fprintf(stderr, "%s: cannot open script %s\n", program, script.c_str());
            return Commands::script_error;
        }
        std::string line;
        for (Line got; (got = read_line(in, line)) != Line::end;) {
            if (got == Line::too_long) {
                std::fprintf(stderr, "%s: %s: a line longer than %zu bytes\n", program,
                             script.c_str(), kMaxLine);
                return Commands::script_error;
            }
            if (!command(line))
                return Commands::script_stop;
        }
    }

    bool stdin_open = true;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{stop_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, stdin_open ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Commands::signal;
        }
        if (fds[0].revents & POLLIN)
            return Commands::signal;
        if (stdin_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[4096];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            // At end of file poll would report standard input ready again and again, so it leaves
            // the set and the loop sleeps on the stop pipe alone.
            if (n <= 0) {
                stdin_open = false;
                continue;
            }
            pending.append(chunk, size_t(n));
            size_t end;
            // One read may hold several lines or a part of one: "ab\ncd" runs "ab" and keeps "cd"
            // for the next chunk.
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!command(line))
                    return Commands::input_stop;
            }
        }
    }
}

}  // namespace cli
