// SPDX-License-Identifier: MIT
// The panel's arming state and its rules, apart from any clock, timer or widget: the caller
// says what time it is, and asks when the next deadline falls.
//
//   disarmed    presence is seen (the picture blinks) and recorded; nothing is sent
//   arming      the exit delay runs after "arm away": presence is ignored until it ends
//   armed_away  every presence sensor is watched; an alarm starts the entry delay
//   armed_home  only the home sensors are watched, without delays
//   pending     the entry delay runs: a valid code before its end disarms, nothing is sent
//   triggered   the alarm went off: the presence alarm SMS goes out
//
// Gas is watched in every state (a 24-hour zone) and never passes through here.
#pragma once

#include <QString>

#include <cstdint>
#include <set>

enum class ArmState {
    Disarmed,
    Arming,
    ArmedAway,
    ArmedHome,
    Pending,
    Triggered
};

// What a user asks for at the panel's one door.
enum class ArmAction {
    ArmAway,
    ArmHome,
    Disarm
};

// The words of the states as they are stored and shown to machines: disarmed, arming, ...
const char *stateWord(ArmState state);
// False for a word that names no state.
bool stateFromWord(const QString &word, ArmState *state);
// "armed away", for people.
QString stateText(ArmState state);
const char *actionWord(ArmAction action);

class ArmingRules
{
public:
    struct Settings {
        int64_t exitDelayMs = 30 * 1000;
        int64_t entryDelayMs = 30 * 1000;
        std::set<uint16_t> homeSensors;  // watched in armed_home
    };

    // Armed away with the default delays.
    ArmingRules();
    explicit ArmingRules(Settings settings, ArmState state = ArmState::ArmedAway);

    const Settings &settings() const { return config; }
    ArmState state() const { return current; }
    // When the running delay ends (ms since the epoch), or 0 when none runs.
    int64_t deadlineMs() const { return deadline; }

    // The state found after a restart: a delay that was running begins again at nowMs.
    void restore(ArmState state, int64_t nowMs);

    // The state the action leads to from the current one, or false when it is not allowed
    // there (arming an armed panel, disarming a disarmed one).
    bool allowed(ArmAction action, ArmState *next = nullptr) const;
    // Carries out an allowed action at nowMs; false and nothing changed otherwise.
    bool apply(ArmAction action, int64_t nowMs);

    // What a presence alarm report of node addr means in the current state.
    enum class Presence {
        Ignored,  // disarmed, exit delay running, or a sensor home mode does not watch
        Entry,  // the entry delay began: now pending
        Alarm  // the alarm goes off now: now triggered (or already was)
    };
    Presence presence(uint16_t addr, int64_t nowMs);

    // Time passed: true when a delay ended and the state changed (arming -> armed_away,
    // pending -> triggered).
    bool advance(int64_t nowMs);

private:
    void enter(ArmState state, int64_t nowMs);

    Settings config;
    ArmState current;
    int64_t deadline = 0;
};
