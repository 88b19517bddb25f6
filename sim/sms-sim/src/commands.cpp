// SPDX-License-Identifier: MIT
#include "smssim/commands.h"

#include "smssim/simulator.h"

#include "cli/number.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

namespace smssim {

namespace {

using cli::hex_digit;

// Delays and the receiver count of wait-receivers go through this one check, so both share the
// upper limit kMaxDelayMs.
bool parse_count(const std::string &text, long *value)
{
    return cli::parse_decimal(text, cli::kMaxDelayMs, *value);
}

}  // namespace

std::string receive_time(std::time_t at)
{
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&at, &local))
        std::strftime(text, sizeof text, "%Y/%m/%d,%H:%M:%S", &local);
    return text;
}

// Clears *bytes before reading text, so the two must not be the same string. On false, *bytes
// holds what was decoded before the bad escape. For example a\x41\n gives three bytes: a, A and a
// line feed.
bool unescape(const std::string &text, std::string *bytes)
{
    bytes->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *bytes += text[i];
            continue;
        }
        // Steps onto the letter after the backslash. A backslash that ends the text has none and
        // is malformed.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'n':
            *bytes += '\n';
            break;
        case 'r':
            *bytes += '\r';
            break;
        case 't':
            *bytes += '\t';
            break;
        case '\\':
            *bytes += '\\';
            break;
        case 'x': {
            // Exactly two hex digits are needed, and a digit past the end counts as missing. So
            // \x4 at the end of the text fails, while \x414 gives the byte 0x41 followed by the
            // character 4.
            const int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            *bytes += char(hi * 16 + lo);
            // Skips the two digits; the loop's own ++i then moves past the second one.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

CommandResult run_command(Simulator &sim, const std::string &line, std::string *message)
{
    std::istringstream in(line);
    std::string word;
    message->clear();
    if (!(in >> word) || word[0] == '#')
        return CommandResult::Ok;

    auto rest = [&] {
        std::string r;
        std::getline(in, r);
        const size_t first = r.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : r.substr(first);
    };

    if (word == "sms") {
        // The board's daemon: the sender's number, its own receive time, the text.
        std::string first, second;
        if (!(in >> first >> second)) {
            *message = "usage: sms NUMBER TIME TEXT";
            return CommandResult::Error;
        }
        if (second == "now")
            second = receive_time(std::time(nullptr));
        const size_t n = sim.push(incoming_sms_line(first, second, rest()));
        *message = "pushed to " + std::to_string(n) + " receiver(s)";
        return CommandResult::Ok;
    }
    if (word == "raw") {
        std::string bytes;
        if (!unescape(rest(), &bytes)) {
            *message = "raw: malformed escape";
            return CommandResult::Error;
        }
        const size_t n = sim.push(bytes);
        *message = "pushed " + std::to_string(bytes.size()) + " bytes to " + std::to_string(n) +
                   " receiver(s)";
        return CommandResult::Ok;
    }
    if (word == "mode") {
        Mode mode;
        std::string name;
        if (!(in >> name) || !parse_mode(name, &mode)) {
            *message = "mode: one of normal, refuse, silent, trickle, trickle-endless, close, nolf";
            return CommandResult::Error;
        }
        std::string phone;
        if (in >> phone) {
            sim.set_mode_for(phone, mode);
            *message = std::string("mode ") + mode_name(mode) + " for " + phone;
            return CommandResult::Ok;
        }
        sim.set_mode(mode);
        *message = std::string("mode ") + mode_name(mode);
        return CommandResult::Ok;
    }
    if (word == "trickle") {
        std::string ms;
        long value = 0;
        if (!(in >> ms) || !parse_count(ms, &value)) {
            *message = "usage: trickle MS";
            return CommandResult::Error;
        }
        sim.set_trickle_ms(int(value));
        *message = "trickle " + ms + " ms";
        return CommandResult::Ok;
    }
    if (word == "close") {
        sim.close_clients();
        *message = "closing every connection";
        return CommandResult::Ok;
    }
    if (word == "wait") {
        std::string ms;
        long value = 0;
        if (!(in >> ms) || !parse_count(ms, &value)) {
            *message = "usage: wait MS";
            return CommandResult::Error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
        return CommandResult::Ok;
    }
    if (word == "wait-receivers") {
        std::string count, ms = "5000";
        long n = 0, value = 0;
        if (!(in >> count) || !parse_count(count, &n) || ((in >> ms) && !parse_count(ms, &value)) ||
            !parse_count(ms, &value)) {
            *message = "usage: wait-receivers N [MS]";
            return CommandResult::Error;
        }
        if (!sim.wait_receivers(size_t(n), std::chrono::milliseconds(value))) {
            *message = "wait-receivers: only " + std::to_string(sim.receivers()) + " receiver(s)";
            return CommandResult::Error;
        }
        *message = std::to_string(sim.receivers()) + " receiver(s)";
        return CommandResult::Ok;
    }
    if (word == "quit")
        return CommandResult::Quit;
    *message = "unknown command: " + word;
    return CommandResult::Error;
}

}  // namespace smssim
