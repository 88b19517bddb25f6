// SPDX-License-Identifier: MIT
#include "fleet.h"

namespace alarmfleet {

namespace {

bool hex_address(std::string_view s)
{
    if (s.size() != 4)
        return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A state word: 1 to 32 lower-case letters and '_' (a word a later panel adds still shows).
bool state_word(std::string_view s)
{
    if (s.empty() || s.size() > 32)
        return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || c == '_'))
            return false;
    return true;
}

bool boolean(const json::Value *v, bool &out)
{
    if (!v || v->type != json::Value::Type::boolean)
        return false;
    out = v->boolean;
    return true;
}

bool string(const json::Value *v, std::string &out)
{
    if (!v || !v->is_string())
        return false;
    out = v->text;
    return true;
}

// A history id: a whole number of at most 18 digits; -1 for anything else.
int64_t history_id(const std::string &number)
{
    if (number.empty() || number.size() > 18)
        return -1;
    int64_t v = 0;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

int Panel::alarms() const
{
    int n = 0;
    for (const auto &s : sensors)
        n += s.second.alarm ? 1 : 0;
    return n;
}

bool id_ok(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool Fleet::apply(std::string_view topic, std::string_view payload, bool retained, Change &change)
{
    ++messages_;
    change = Change{};
    bool ok = false;
    if (topic.substr(0, kRoot.size()) == kRoot && payload.size() <= kMaxPayload) {
        const std::string_view rest = topic.substr(kRoot.size());
        const size_t slash = rest.find('/');
        if (slash != std::string_view::npos && id_ok(rest.substr(0, slash))) {
            change.panel.assign(rest.substr(0, slash));
            change.subtopic.assign(rest.substr(slash + 1));
            change.retained = retained;
            const auto it = panels_.find(change.panel);
            if (it != panels_.end()) {
                ok = read(it->second, change, payload);
            } else if (panels_.size() < kMaxPanels) {
                // A panel is known from its first message that reads.
                Panel p;
                ok = read(p, change, payload);
                if (ok)
                    panels_.emplace(change.panel, std::move(p));
            }
        }
    }
    if (!ok) {
        ++ignored_;
        change = Change{};
    }
    return ok;
}

bool Fleet::read(Panel &p, Change &c, std::string_view payload)
{
    const std::string &sub = c.subtopic;
    if (sub == "availability" || sub == "state") {
        // Plain words, not JSON.
        c.value.type = json::Value::Type::string;
        c.value.text.assign(payload);
        if (sub == "availability") {
            c.part = Part::availability;
            if (payload == "online")
                p.availability = Availability::online;
            else if (payload == "offline")
                p.availability = Availability::offline;
            else
                return false;
            return true;
        }
        c.part = Part::state;
        if (!state_word(payload))
            return false;
        p.state.assign(payload);
        return true;
    }
    if (!json::parse(payload, c.value) || c.value.type != json::Value::Type::object)
        return false;
    const json::Value &o = c.value;
    if (sub.rfind("sensor/", 0) == 0) {
        c.part = Part::sensor;
        const std::string addr = sub.substr(7);
        Sensor s;
        if (!hex_address(addr) || !string(o.get("kind"), s.kind) ||
            !boolean(o.get("alarm"), s.alarm))
            return false;
        boolean(o.get("present"), s.present);
        p.sensors[addr] = s;
        return true;
    }
    if (sub == "trouble") {
        c.part = Part::trouble;
        Trouble t;
        t.known = true;
        if (!string(o.get("gateway"), t.gateway))
            return false;
        if (const json::Value *missing = o.get("sensors_missing")) {
            if (missing->type != json::Value::Type::array)
                return false;
            for (const json::Value &a : missing->items)
                if (a.is_string())
                    t.sensors_missing.push_back(a.text);
        }
        boolean(o.get("code_lock"), t.code_lock);
        p.trouble = t;
        return true;
    }
    if (sub == "event") {
        c.part = Part::event;
        Event e;
        string(o.get("time"), e.time);
        std::string command, result;
        if (!string(o.get("event"), e.text)) {
            // A command's result says what it was and how it went.
            if (!string(o.get("command"), command) || !string(o.get("result"), result))
                return false;
            e.text = "command " + command + ": " + result;
        }
        if (const json::Value *id = o.get("id"); id && id->type == json::Value::Type::number)
            e.id = history_id(id->text);
        p.last_event = e;
        p.has_event = true;
        ++p.events;
        ++events_;
        return true;
    }
    return false;
}

Counts Fleet::counts() const
{
    Counts n;
    for (const auto &it : panels_) {
        const Panel &p = it.second;
        ++n.panels;
        n.online += p.availability == Availability::online ? 1 : 0;
        n.offline += p.availability == Availability::offline ? 1 : 0;
        n.alarming += p.alarms() > 0 ? 1 : 0;
        n.trouble += p.trouble.any() ? 1 : 0;
    }
    return n;
}

}  // namespace alarmfleet
