// SPDX-License-Identifier: MIT
#include "arming.h"

#include <QCoreApplication>

#include <utility>

namespace {

// Keeps the arming state and moves it on three inputs: a user's action, a presence report and the
// passing of time. allowed() decides and apply() carries out; presence() and advance() make their
// own transitions. Changes after construction go through enter(), which sets state and deadline
// together, so a deadline stands just while an exit or entry delay runs. The caller supplies the
// time and has to call advance() for a delay to end. The table gives each state its stored word
// and its display text.
const struct {
    ArmState state;
    const char *word;
    const char *text;
} States[] = {
    {ArmState::Disarmed, "disarmed", QT_TRANSLATE_NOOP("Arming", "disarmed")},
    {ArmState::Arming, "arming", QT_TRANSLATE_NOOP("Arming", "arming")},
    {ArmState::ArmedAway, "armed_away", QT_TRANSLATE_NOOP("Arming", "armed away")},
    {ArmState::ArmedHome, "armed_home", QT_TRANSLATE_NOOP("Arming", "armed home")},
    {ArmState::Pending, "pending", QT_TRANSLATE_NOOP("Arming", "entry delay")},
    {ArmState::Triggered, "triggered", QT_TRANSLATE_NOOP("Arming", "ALARM")},
};

}  // namespace

const char *stateWord(ArmState state)
{
    for (const auto &s : States)
        if (s.state == state)
            return s.word;
    return "disarmed";
}

// *state is written only on a match, so a caller's preset value survives an unknown word. The
// comparison is exact, case included.
bool stateFromWord(const QString &word, ArmState *state)
{
    for (const auto &s : States) {
        if (word == QLatin1String(s.word)) {
            *state = s.state;
            return true;
        }
    }
    return false;
}

QString stateText(ArmState state)
{
    for (const auto &s : States)
        if (s.state == state)
            return QCoreApplication::translate("Arming", s.text);
    return QString();
}

const char *actionWord(ArmAction action)
{
    switch (action) {
    case ArmAction::ArmAway:
        return "arm_away";
    case ArmAction::ArmHome:
        return "arm_home";
    case ArmAction::Disarm:
        break;
    }
    return "disarm";
}

ArmingRules::ArmingRules() : ArmingRules(Settings()) { }

ArmingRules::ArmingRules(Settings settings, ArmState state)
    : config(std::move(settings)), current(state)
{ }

// enter() counts the full delay from nowMs: a panel restored as pending at 5000 with an entry
// delay of 30000 gets the deadline 35000, however much had run before.
void ArmingRules::restore(ArmState state, int64_t nowMs)
{
    enter(state, nowMs);
}

bool ArmingRules::allowed(ArmAction action, ArmState *next) const
{
    ArmState to = current;
    switch (action) {
    case ArmAction::ArmAway:
        if (current != ArmState::Disarmed)
            return false;
        to = config.exitDelayMs > 0 ? ArmState::Arming : ArmState::ArmedAway;
        break;
    case ArmAction::ArmHome:
        if (current != ArmState::Disarmed)
            return false;
        to = ArmState::ArmedHome;
        break;
    case ArmAction::Disarm:
        if (current == ArmState::Disarmed)
            return false;
        to = ArmState::Disarmed;
        break;
    }
    if (next)
        *next = to;
    return true;
}

bool ArmingRules::apply(ArmAction action, int64_t nowMs)
{
    ArmState next;
    if (!allowed(action, &next))
        return false;
    enter(next, nowMs);
    return true;
}

ArmingRules::Presence ArmingRules::presence(uint16_t addr, int64_t nowMs)
{
    switch (current) {
    case ArmState::Disarmed:
    case ArmState::Arming:
        return Presence::Ignored;
    case ArmState::ArmedHome:
        if (config.homeSensors.count(addr) == 0)
            return Presence::Ignored;
        enter(ArmState::Triggered, nowMs);
        return Presence::Alarm;
    case ArmState::ArmedAway:
        if (config.entryDelayMs > 0) {
            enter(ArmState::Pending, nowMs);
            return Presence::Entry;
        }
        enter(ArmState::Triggered, nowMs);
        return Presence::Alarm;
    // A further report leaves the deadline alone: with one set at 31000, a sensor that keeps
    // reporting can't push the alarm back.
    case ArmState::Pending:
        return Presence::Entry;
    case ArmState::Triggered:
        break;
    }
    return Presence::Alarm;
}

bool ArmingRules::advance(int64_t nowMs)
{
    // The deadline's own millisecond counts as ended; 0 means no delay runs.
    if (deadline == 0 || nowMs < deadline)
        return false;
    // Only arming and pending carry a deadline, so whatever is not arming here is pending.
    enter(current == ArmState::Arming ? ArmState::ArmedAway : ArmState::Triggered, nowMs);
    return true;
}

void ArmingRules::enter(ArmState state, int64_t nowMs)
{
    // A delay of 0 ends at once.
    if (state == ArmState::Arming && config.exitDelayMs <= 0)
        state = ArmState::ArmedAway;
    if (state == ArmState::Pending && config.entryDelayMs <= 0)
        state = ArmState::Triggered;
    current = state;
    if (state == ArmState::Arming)
        deadline = nowMs + config.exitDelayMs;
    else if (state == ArmState::Pending)
        deadline = nowMs + config.entryDelayMs;
    else
        deadline = 0;
}
