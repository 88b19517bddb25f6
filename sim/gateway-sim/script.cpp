// SPDX-License-Identifier: MIT
#include "script.h"

#include "cli/lines.h"
#include "wire.h"

#include "cli/number.h"
#include "meshlink/meshlink.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace gateway_sim {

namespace {

using cli::hex_digit;
using cli::parse_decimal;

// A hex number of at most 8 digits and at most max.
bool parse_hex(const std::string &text, uint32_t max, uint32_t &value)
{
    // The digit limit is the same for every field and max does the narrowing, so leading zeros are
    // accepted: "0009" passes for a byte.
    return cli::parse_hex(text, 8, max, value);
}

// Hex byte tokens: "01 09" or "0109" or a mix.
bool parse_bytes(const std::vector<std::string> &tokens, size_t first, std::vector<uint8_t> &out)
{
    // Cleared once, then each token adds its bytes. When first is past the last token the result
    // is empty and still a success, which makes the byte arguments optional.
    out.clear();
    for (size_t i = first; i < tokens.size(); ++i)
        if (!cli::parse_hex_bytes(tokens[i], out))
            return false;
    return true;
}

// The rest of the line after the first `skip` words, as written.
std::string rest_of(const std::string &line, size_t skip)
{
    // Each round passes the blanks before a word and then the word itself. Blanks inside the
    // remaining text are kept: skipping 2 words of "msg 84 a  b" gives "a  b" with both spaces.
    size_t pos = 0;
    for (size_t i = 0; i < skip; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos)
            return "";
    }
    pos = line.find_first_not_of(" \t", pos);
    return pos == std::string::npos ? "" : line.substr(pos);
}

}  // namespace

// On failure out holds what was decoded up to the bad escape, so callers should use it only when
// the result is true.
bool unescape(const std::string &text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        // Takes a single digit, not an octal number: "\012" gives a NUL followed by "12".
        case '0':
            out += '\0';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Both digits must be there: in "\x4" i is 1 and the size 3, so it is refused, while
            // "\x41" has size 4 and passes.
            if (i + 2 >= text.size())
                return false;
            const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // "\x41" gives 4 * 16 + 1 = 65. Moving on by 2 leaves i at the last digit, and the
            // loop's own step goes past it.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

ScriptRunner::ScriptRunner(GatewaySim &sim, Output out) : sim_(sim), out_(std::move(out)) { }

// Meant to be called from another thread than the one running the script. No function here clears
// the flag, so later run_line() calls return quit at once.
void ScriptRunner::interrupt()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

bool ScriptRunner::interrupted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interrupted_;
}

// True when the whole duration passed, false when interrupt() came before or during it. The flag
// is tested even for a duration of zero, which wait-register uses as a plain check.
bool ScriptRunner::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !cv_.wait_for(lock, duration, [this] { return interrupted_; });
}

// error is written only when the result is Result::error; otherwise it keeps its old content.
ScriptRunner::Result ScriptRunner::run_line(const std::string &raw_line, std::string &error)
{
    if (interrupted())
        return Result::quit;
    std::string line = raw_line;
    // Lets scripts with CR LF line ends work: the CR would otherwise stay in the text that
    // rest_of() returns for echo, msg and raw.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The cut applies to every command, so text for echo or msg cannot contain '#'; raw can send
    // one as \x23.
    const size_t hash = line.find('#');
    const std::string head = hash == std::string::npos ? line : line.substr(0, hash);
    std::istringstream words(head);
    std::vector<std::string> t;
    for (std::string w; words >> w;)
        t.push_back(w);
    if (t.empty())
        return Result::ok;
    const std::string &cmd = t[0];
    auto fail = [&](const std::string &why) {
        error = why;
        return Result::error;
    };
    // Filled by parse_hex() below, whose max argument keeps each value within the type it is later
    // cast to.
    uint32_t a = 0, b = 0, c = 0, d = 0;

    if (cmd == "data") {
        std::vector<uint8_t> bytes;
        // The word count is tested first, so t[1] to t[4] exist when they are parsed. The same
        // order is kept in the commands below.
        if (t.size() < 5 || !parse_hex(t[1], 0xFFFF, a) || !parse_hex(t[2], 0xFF, b) ||
            !parse_hex(t[3], 0xFF, c) || !parse_hex(t[4], 0xFF, d) || !parse_bytes(t, 5, bytes))
            return fail("usage: data ADDR DESC0 TYPE DESC2 [BYTES...]");
        sim_.send_data(static_cast<uint16_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                       static_cast<uint8_t>(d), bytes);
    } else if (cmd == "presence" || cmd == "gas") {
        if (t.size() != 3 || !parse_hex(t[1], 0xFFFF, a) || (t[2] != "on" && t[2] != "off"))
            return fail("usage: " + cmd + " ADDR on|off");
        const uint8_t type = cmd == "presence" ? MESHLINK_NODE_PRESENCE : MESHLINK_NODE_GAS;
        // A shorthand for data: "gas 0003 on" reports for point 01 with third byte 00 and the
        // single data byte 01.
        sim_.send_data(static_cast<uint16_t>(a), 0x01, type, 0x00, {uint8_t(t[2] == "on" ? 1 : 0)});
    } else if (cmd == "ident") {
        if (t.size() != 4 || !parse_hex(t[1], 0xFFFF, a) || !parse_hex(t[2], 0xFFFF, b))
            return fail("usage: ident ADDR AUX IDENT");
        // The third argument goes out exactly as written, without a check that it is hexadecimal
        // or of a certain length.
        sim_.send_message(msg_node_ident,
                          cli::hex_number(a, 4) + ":" + cli::hex_number(b, 4) + ":" + t[3]);
    } else if (cmd == "points") {
        std::vector<uint8_t> bytes;
        if (t.size() < 3 || !parse_hex(t[1], 0xFFFF, a) || !parse_hex(t[2], 0xFF, b) ||
            !parse_bytes(t, 3, bytes))
            return fail("usage: points ADDR COUNT [BYTES...]");
        // COUNT comes from the script and is not compared with the number of bytes given, so a
        // script can send a message in which the two differ.
        std::string payload = cli::hex_number(a, 4) + ":" + cli::hex_number(b, 2) + ":";
        // The colon goes between bytes only: 01 09 00 becomes "01:09:00".
        for (size_t i = 0; i < bytes.size(); ++i)
            payload += (i ? ":" : "") + cli::hex_number(bytes[i], 2);
        sim_.send_message(msg_node_points, payload);
    } else if (cmd == "addr") {
        if (t.size() != 2 || !parse_hex(t[1], 0xFFFF, a))
            return fail("usage: addr ADDR");
        sim_.send_message(msg_node_addr, cli::hex_number(a, 4));
    } else if (cmd == "status") {
        if (t.size() != 2 || !parse_hex(t[1], 0xFF, a))
            return fail("usage: status CODE");
        sim_.send_message(msg_status, cli::hex_number(a, 2));
    } else if (cmd == "msg") {
        if (t.size() < 2 || !parse_hex(t[1], 0xFFFFFFFF, a))
            return fail("usage: msg TYPE [PAYLOAD...]");
        sim_.send_message(a, rest_of(head, 2));
    } else if (cmd == "raw") {
        std::string bytes;
        if (t.size() < 2 || !unescape(rest_of(head, 1), bytes))
            return fail("usage: raw TEXT (escapes \\0 \\n \\r \\t \\\\ \\xHH)");
        sim_.send_raw(bytes);
    } else if (cmd == "malformed") {
        // The text has 23 characters; the explicit length of 24 also sends the literal's closing
        // NUL, which a plain string conversion would drop.
        sim_.send_raw(std::string("$WD:84:0001:01:09:00:01", 24));
    } else if (cmd == "close") {
        sim_.close_clients();
    } else if (cmd == "leave" || cmd == "join") {
        if (t.size() != 2 || !parse_hex(t[1], 0xFFFF, a))
            return fail("usage: " + cmd + " ADDR");
        // leave and join share this branch: the comparison is true for join and false for leave.
        if (!sim_.set_node_present(static_cast<uint16_t>(a), cmd == "join"))
            return fail(cmd + ": no node " + cli::hex_number(a, 4) + " in the network");
    } else if (cmd == "handshake") {
        Handshake mode;
        if (t.size() != 2 || !parse_handshake(t[1], mode))
            return fail("usage: handshake normal|silent|wrong-type|close|malformed|partial");
        sim_.set_handshake(mode);
    } else if (cmd == "wait-register") {
        // Without arguments the command waits for one client. An ms of 0 means no time limit, as
        // the deadline test below is then skipped.
        long n = 1, ms = 0;
        if (t.size() > 3 || (t.size() > 1 && !parse_decimal(t[1], 1000, n)) ||
            (t.size() > 2 && !parse_decimal(t[2], 100000000, ms)))
            return fail("usage: wait-register [N] [MS]");
        // Waits in short steps so that interrupt() ends it promptly.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The count is tested before the deadline, so clients that registered in the last step
        // still count as success.
        while (sim_.registered_count() < n) {
            if (ms > 0 && std::chrono::steady_clock::now() >= deadline)
                return fail("wait-register: timed out");
            if (!pause(std::chrono::milliseconds(0)))
                return Result::quit;
            // One step lasts at most 100 ms, so a timeout or an interrupt may be noticed that much
            // late.
            sim_.wait_registered(static_cast<int>(n), std::chrono::milliseconds(100));
        }
    } else if (cmd == "sleep") {
        long ms = 0;
        if (t.size() != 2 || !parse_decimal(t[1], 100000000, ms))
            return fail("usage: sleep MS");
        // An interrupted sleep ends the script rather than moving on to the next command.
        if (!pause(std::chrono::milliseconds(ms)))
            return Result::quit;
    } else if (cmd == "echo") {
        out_(rest_of(head, 1));
    } else if (cmd == "quit") {
        return Result::quit;
    } else {
        return fail("unknown command '" + cmd + "'");
    }
    return Result::ok;
}

// A failing line is reported through out_ and the script goes on. False means that quit or
// interrupt() ended it, true that the input ran out.
bool ScriptRunner::run_stream(std::istream &in, const std::string &name)
{
    std::string line;
    int number = 0;
    // The flag is tested before each read, so no further line is taken from the stream after an
    // interrupt.
    for (cli::Line got; !interrupted() && (got = cli::read_line(in, line)) != cli::Line::end;) {
        ++number;
        std::string error;
        if (got == cli::Line::too_long) {
            // Drops the rest of the long line; otherwise its tail would be read next and run as a
            // command.
            cli::skip_line(in);
            out_(name + ":" + std::to_string(number) + ": longer than " +
                 std::to_string(cli::kMaxLine) + " bytes");
            continue;
        }
        const Result r = run_line(line, error);
        if (r == Result::quit)
            return false;
        if (r == Result::error)
            out_(name + ":" + std::to_string(number) + ": " + error);
    }
    // An interrupt also ends the loop above, so the flag tells that case from the end of the
    // input.
    return !interrupted();
}

}  // namespace gateway_sim
