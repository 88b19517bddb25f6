// SPDX-License-Identifier: MIT
// Lines of a file or a stream with a bound: a file without line feeds (/dev/zero, a binary
// given by mistake) must not grow a line without end.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace cli {

// Longest line the programs' files and scripts hold.
constexpr std::size_t kMaxLine = 4096;

enum class Line {
    ok,  // `line` holds the next line, without its line feed
    end,  // the input ended, nothing read
    too_long,  // more than `max` bytes before the line feed: `line` holds the first `max`, and
               // the rest of the line is still unread
};

Line read_line(std::istream &in, std::string &line, std::size_t max = kMaxLine);

// Reads and drops the rest of a line that was too long, up to and with its line feed.
void skip_line(std::istream &in);

}  // namespace cli
