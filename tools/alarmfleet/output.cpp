// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace alarmfleet {

namespace {

// Turns the fleet, its changes and the connection's state into text: a screen table, plain lines,
// JSON lines and the closing summaries. The functions only build and return strings; writing them
// out is the caller's part. For the table, panels are ordered by rank(), their fields are worded
// by the small *_text helpers, and cell() fits them into columns. Panel text shown to people goes
// through printable(), which replaces control characters and counts characters, not bytes; JSON
// output relies on json::quote() and json::write() instead.
const char *availability_word(Availability a)
{
    switch (a) {
    case Availability::online:
        return "online";
    case Availability::offline:
        return "offline";
    default:
        return "?";
    }
}

// Length of the UTF-8 sequence that starts with c (the reader let only whole ones in).
size_t sequence_length(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if (c >= 0xF0)
        return 4;
    if (c >= 0xE0)
        return 3;
    // A continuation byte would also end up here, so callers must step from one sequence start to
    // the next.
    return 2;
}

// A cell: the text cut to `width`, then padded to it.
std::string cell(std::string_view text, size_t width)
{
    std::string s = printable(text, width);
    size_t chars = 0;
    // Padding by bytes would misalign columns: "Gás" has four bytes but three characters, so at
    // width 5 it gets two spaces.
    for (size_t i = 0; i < s.size(); i += sequence_length(static_cast<unsigned char>(s[i])))
        ++chars;
    s.append(width > chars ? width - chars : 0, ' ');
    return s;
}

// Gives for example "gas 0003 presence 0004", in address order because the map is sorted, or "-"
// when no sensor is in alarm.
std::string alarms_text(const Panel &p)
{
    std::string s;
    for (const auto &it : p.sensors) {
        if (!it.second.alarm)
            continue;
        if (!s.empty())
            s += ' ';
        s += it.second.kind + " " + it.first;
    }
    return s.empty() ? "-" : s;
}

std::string trouble_text(const Panel &p)
{
    // any() is also false while nothing has been read, so `known` separates "-" (no trouble) from
    // "?" (not heard yet).
    if (!p.trouble.any())
        return p.trouble.known ? "-" : "?";
    std::string s;
    // Puts the separator before each part but the first, as in "gateway not_connected, 0003
    // missing, code lock".
    const auto add = [&s](const std::string &what) { s += (s.empty() ? "" : ", ") + what; };
    if (p.trouble.gateway != "ok")
        add("gateway " + p.trouble.gateway);
    for (const std::string &addr : p.trouble.sensors_missing)
        add(addr + " missing");
    if (p.trouble.code_lock)
        add("code lock");
    return s;
}

std::string event_text(const Panel &p)
{
    if (!p.has_event)
        return "";
    // The time of day of "2027-01-03T20:47:30+00:00".
    const std::string &t = p.last_event.time;
    // Characters 11 to 18 hold the time, here "20:47:30". The offset is dropped without
    // conversion, so this is the time as the panel wrote it; a time of another form is left out
    // and the text stands alone.
    const std::string clock = t.size() >= 19 && t[10] == 'T' ? t.substr(11, 8) + " " : "";
    return clock + p.last_event.text;
}

// The panels needing a look first: alarming, offline, in trouble; then the others.
int rank(const Panel &p)
{
    // The first match wins: a panel that is offline with a sensor still in alarm ranks 0, not 1.
    if (p.alarms() > 0)
        return 0;
    if (p.availability == Availability::offline)
        return 1;
    if (p.trouble.any())
        return 2;
    return 3;
}

std::string counts_text(const Counts &n)
{
    return std::to_string(n.panels) + (n.panels == 1 ? " panel: " : " panels: ") +
           std::to_string(n.online) + " online, " + std::to_string(n.offline) + " offline, " +
           std::to_string(n.alarming) + " alarming, " + std::to_string(n.trouble) + " in trouble";
}

std::string clock_of(int64_t now_ms)
{
    // now_ms counts from the Unix epoch; it is split into whole seconds, shown as local time, and
    // the remainder, so 1500 gives second 1 and ".500".
    const time_t secs = static_cast<time_t>(now_ms / 1000);
    struct tm tm { };
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(now_ms % 1000));
    return buf;
}

}  // namespace

// Text that fits is kept whole; longer text loses its end to a '~', so "abcdef" in 4 columns
// becomes "abc~". A replaced control character still takes one column.
std::string printable(std::string_view text, size_t columns)
{
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The limit keeps a sequence cut off at the end of the text from being read beyond it.
        size_t n = std::min(sequence_length(c), text.size() - i);
        if (chars == columns) {
            // One more character than fits: the last one shown says so.
            if (!out.empty()) {
                // Walks back over continuation bytes so that the last character is removed whole
                // and no broken UTF-8 is left before the '~'.
                size_t last = out.size() - 1;
                while (last > 0 && (static_cast<unsigned char>(out[last]) & 0xC0) == 0x80)
                    --last;
                out.resize(last);
                out += '~';
            }
            return out;
        }
        // U+0080 to U+009F are control characters too, encoded as C2 80 to C2 9F, and some
        // terminals act on them. Testing n first makes sure that the second byte exists.
        const bool c1 = c == 0xC2 && n == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1)
            out += '?';
        else
            out.append(text.substr(i, n));
        ++chars;
        i += n;
    }
    return out;
}

std::vector<std::string> table(const Fleet &fleet, const Status &status, int width, int height)
{
    // Terminals narrower than 40 columns are laid out as 40.
    const size_t w = size_t(std::max(width, 40));
    std::vector<std::string> lines;
    std::string connection = status.connected ? "connected" : "not connected";
    if (!status.connected && !status.problem.empty())
        connection += " (" + status.problem + ")";
    lines.push_back(printable("alarmfleet  broker " + status.broker + " " + connection + "  " +
                                  counts_text(fleet.counts()),
                              w));

    // The id column starts at the length of "PANEL" and grows with the longest id up to 20; cell()
    // cuts longer ones.
    size_t id_width = 5;
    for (const auto &it : fleet.panels())
        id_width = std::max(id_width, std::min<size_t>(it.first.size(), 20));
    constexpr size_t kAvail = 7, kState = 10, kAlarms = 16, kTrouble = 20;
    // The 5 is for the spaces between six columns. With the shortest id column this makes 63, so a
    // width of 80 leaves 17 for the event. Below 74 the event keeps 10 and the finished row is cut
    // instead.
    const size_t fixed = id_width + kAvail + kState + kAlarms + kTrouble + 5;
    const size_t event_width = w > fixed + 10 ? w - fixed : 10;
    const auto row = [&](std::string_view id, std::string_view avail, std::string_view state,
                         std::string_view alarms, std::string_view trouble,
                         std::string_view event) {
        std::string r = cell(id, id_width) + ' ' + cell(avail, kAvail) + ' ' + cell(state, kState) +
                        ' ' + cell(alarms, kAlarms) + ' ' + cell(trouble, kTrouble) + ' ' +
                        printable(event, event_width);
        // Padding goes before the final cut; otherwise a row with nothing but spaces beyond the
        // edge would get a '~' as if text were missing.
        while (!r.empty() && r.back() == ' ')
            r.pop_back();
        return printable(r, w);
    };
    lines.push_back(row("PANEL", "AVAIL", "STATE", "ALARMS", "TROUBLE", "LAST EVENT"));

    // Pointers to the map's own entries, which avoids copying panels; they are used only within
    // this call, while the fleet does not change.
    std::vector<const std::pair<const std::string, Panel> *> order;
    for (const auto &it : fleet.panels())
        order.push_back(&it);
    // A stable sort keeps the map's id order within a rank, so rows hold their places between
    // redraws unless a rank changes or panels are added.
    std::stable_sort(order.begin(), order.end(), [](const auto *a, const auto *b) {
        return rank(a->second) < rank(b->second);
    });
    // Two lines are in place by now, and a height of at least 3 keeps this subtraction from
    // wrapping below zero.
    const size_t room = size_t(std::max(height, 3)) - lines.size();
    // When not all fit, one line is kept for the "more" note: at height 10 with 9 panels, room is
    // 8, 7 are shown and the note says 2 more.
    const size_t shown = order.size() <= room ? order.size() : room - 1;
    for (size_t i = 0; i < shown; ++i) {
        const Panel &p = order[i]->second;
        lines.push_back(row(order[i]->first, availability_word(p.availability),
                            p.state.empty() ? "?" : p.state, alarms_text(p), trouble_text(p),
                            event_text(p)));
    }
    if (shown < order.size())
        lines.push_back("... " + std::to_string(order.size() - shown) + " more");
    return lines;
}

std::string plain_line(const Change &c, int64_t now_ms)
{
    std::string what;
    switch (c.part) {
    case Part::availability:
    case Part::state:
        // Both parts carry a plain string, so its text is shown without JSON quotes.
        what = c.subtopic + " " + c.value.text;
        break;
    case Part::sensor: {
        // Any of these may be nullptr. A sensor without "alarm" reads as quiet, and "missing"
        // appears only when "present" is really the boolean false.
        const json::Value *kind = c.value.get("kind");
        const json::Value *alarm = c.value.get("alarm");
        const json::Value *present = c.value.get("present");
        what = c.subtopic + " " + (kind ? kind->text : "") +
               (alarm && alarm->boolean ? " alarm" : " quiet") +
               (present && present->type == json::Value::Type::boolean && !present->boolean
                    ? " missing"
                    : "");
        break;
    }
    case Part::trouble:
    case Part::event:
        what = c.subtopic + " " + json::write(c.value);
        break;
    }
    // Cutting and replacing cover only the panel's part, so the clock and the retained mark
    // survive a long payload. Line breaks become '?', which keeps one change on one line.
    return clock_of(now_ms) + " " + printable(c.panel + " " + what, 4096) +
           (c.retained ? " (retained)" : "") + "\n";
}

// The payload is embedded as JSON, not as a quoted string. Line breaks inside strings come out
// escaped, so the one at the end is the only one.
std::string json_line(const Change &c, int64_t now_ms)
{
    return "{\"time_ms\":" + std::to_string(now_ms) + ",\"panel\":" + json::quote(c.panel) +
           ",\"topic\":" + json::quote(c.subtopic) +
           ",\"retained\":" + (c.retained ? "true" : "false") +
           ",\"value\":" + json::write(c.value) + "}\n";
}

// "problem" is left out when there is none. These lines have no "panel" member, which tells them
// from the lines of changes.
std::string json_status(const Status &s, int64_t now_ms)
{
    return "{\"time_ms\":" + std::to_string(now_ms) + ",\"broker\":" + json::quote(s.broker) +
           ",\"connected\":" + (s.connected ? "true" : "false") +
           (s.problem.empty() ? std::string() : ",\"problem\":" + json::quote(s.problem)) + "}\n";
}

std::string summary_text(const Fleet &fleet, double seconds)
{
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.0f s", seconds);
    return counts_text(fleet.counts()) + "; " + std::to_string(fleet.messages()) + " messages (" +
           std::to_string(fleet.ignored()) + " ignored), " + std::to_string(fleet.events()) +
           " events in " + secs + "\n";
}

std::string summary_json(const Fleet &fleet, double seconds, int64_t now_ms)
{
    const Counts n = fleet.counts();
    char secs[32];
    // JSON accepts only '.' as the decimal point, and %f follows the process's locale; the default
    // "C" locale gives the right one.
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    return "{\"time_ms\":" + std::to_string(now_ms) +
           ",\"summary\":{\"panels\":" + std::to_string(n.panels) +
           ",\"online\":" + std::to_string(n.online) + ",\"offline\":" + std::to_string(n.offline) +
           ",\"alarming\":" + std::to_string(n.alarming) +
           ",\"trouble\":" + std::to_string(n.trouble) +
           ",\"messages\":" + std::to_string(fleet.messages()) +
           ",\"ignored\":" + std::to_string(fleet.ignored()) +
           ",\"events\":" + std::to_string(fleet.events()) + ",\"seconds\":" + secs + "}}\n";
}

}  // namespace alarmfleet
