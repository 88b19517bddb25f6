// SPDX-License-Identifier: MIT
// What the watcher knows of every panel on the broker, from the panels' topics under
// alarmpanel/<id>/ (docs/app.md, "MQTT"; docs/fleet.md): availability, state, sensors, trouble
// and the last event. Fed one message at a time; no I/O here, so it is tested with tables of
// topics and payloads.
#pragma once

#include "json.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace alarmfleet {

// The root of the panels' topics, and what the watcher subscribes to.
constexpr std::string_view kRoot = "alarmpanel/";
constexpr const char *kSubscription = "alarmpanel/+/#";

// Payloads larger than this are not the panels' and are ignored.
constexpr size_t kMaxPayload = 64 * 1024;
// Panels the watcher keeps; messages of further ones are ignored.
constexpr size_t kMaxPanels = 100000;

enum class Availability {
    unknown,  // nothing heard on availability yet
    online,
    offline
};

struct Sensor {
    std::string kind;  // "gas", "presence"
    bool alarm = false;
    bool present = true;
};

struct Trouble {
    bool known = false;  // a trouble payload was read
    std::string gateway;  // "ok", "not_connected"
    std::vector<std::string> sensors_missing;  // addresses
    bool code_lock = false;
    // Something is wrong: the gateway not ok, a sensor missing or the code lock on.
    bool any() const { return known && (gateway != "ok" || !sensors_missing.empty() || code_lock); }
};

struct Event {
    std::string time;  // as the panel wrote it (ISO 8601)
    std::string text;  // the history's words, or "command X: result"
    int64_t id = -1;  // the history id; -1 for a command's result
};

struct Panel {
    Availability availability = Availability::unknown;
    std::string state;  // "" until heard
    Trouble trouble;
    std::map<std::string, Sensor> sensors;  // by address (4 hex digits)
    bool has_event = false;
    Event last_event;
    uint64_t events = 0;  // events heard (not retained ones: there are none)

    // Sensors in alarm now.
    int alarms() const;
};

// Which part of a panel a message changed.
enum class Part {
    availability,
    state,
    sensor,
    trouble,
    event
};

struct Change {
    std::string panel;
    Part part = Part::event;
    std::string subtopic;  // below alarmpanel/<id>/: "state", "sensor/0003", ...
    json::Value value;  // the payload as read: a string for availability and state
    bool retained = false;
};

struct Counts {
    size_t panels = 0, online = 0, offline = 0, alarming = 0, trouble = 0;
};

class Fleet
{
public:
    // One message from the broker. True with `change` filled when it changed what is known of a
    // panel (the same retained value again counts); false, with nothing changed, for a topic
    // outside the panels' layout (discovery, set, a level too many), a bad panel id, or a
    // payload that is not the topic's form.
    bool apply(std::string_view topic, std::string_view payload, bool retained, Change &change);

    const std::map<std::string, Panel> &panels() const { return panels_; }
    Counts counts() const;
    uint64_t messages() const { return messages_; }  // every message given to apply()
    uint64_t ignored() const { return ignored_; }  // of those, the ones apply() refused
    uint64_t events() const { return events_; }

private:
    bool read(Panel &p, Change &c, std::string_view payload);

    std::map<std::string, Panel> panels_;
    uint64_t messages_ = 0, ignored_ = 0, events_ = 0;
};

// A panel id as the panels use them: 1 to 64 letters, digits, '-', '_' or '.'.
bool id_ok(std::string_view id);

}  // namespace alarmfleet
