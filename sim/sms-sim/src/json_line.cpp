// SPDX-License-Identifier: MIT
#include "smssim/json_line.h"

#include "smssim/utf8.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace smssim {

// Walks the input one UTF-8 sequence at a time. Valid multi-byte sequences are copied whole;
// everything else is handled as a single byte, so a broken sequence costs one escape per bad byte
// and the walk always advances.
std::string json_string(const std::string &bytes)
{
    std::string out = "\"";
    char esc[8];
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const size_t n = utf8_length(bytes, i);
        if (n > 1) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

// The time is that of this call, in UTC. Seconds and milliseconds come from the same reading of
// the clock, so they cannot disagree around a second's change. Line feeds inside phone or text are
// escaped, which keeps each record on one line.
std::string json_line(const Sms &sms)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
             1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return std::string("{\"time\":\"") + stamp + "\",\"phone\":" + json_string(sms.phone) +
           ",\"text\":" + json_string(sms.text) + ",\"answer\":\"" + mode_name(sms.mode) + "\"}\n";
}

}  // namespace smssim
