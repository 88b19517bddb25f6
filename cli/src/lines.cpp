// SPDX-License-Identifier: MIT
#include "cli/lines.h"

namespace cli {

// Reads lines straight from the stream buffer with a cap on their length; after too_long,
// skip_line drops the rest so that the next read starts on a new line.
Line read_line(std::istream &in, std::string &line, std::size_t max)
{
    line.clear();
    std::istream::sentry ready(in, true);
    if (!ready)
        return Line::end;
    std::streambuf *buf = in.rdbuf();
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return line.empty() ? Line::end : Line::ok;
        }
        if (c == '\n')
            return Line::ok;
        // A line of exactly max bytes is still ok, as its line feed is tested first.
        if (line.size() == max) {
            buf->sungetc();
            return Line::too_long;
        }
        line.push_back(static_cast<char>(c));
    }
}

void skip_line(std::istream &in)
{
    std::streambuf *buf = in.rdbuf();
    for (int c = buf->sbumpc(); c != '\n'; c = buf->sbumpc()) {
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return;
        }
    }
}

}  // namespace cli
