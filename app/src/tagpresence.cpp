// SPDX-License-Identifier: MIT
#include "tagpresence.h"

#include "tagid.h"

#include <utility>

// Sorts texts by what was read last and how fast events come, and cuts bursts into lines. A repeat
// leaves before event() counts it. Garbage is counted first and judged afterwards, so the fifth
// quick event is Babbling whatever its text.
TagPresence::Verdict TagPresence::take(const QByteArray &text, int64_t nowMs, QByteArray *tag)
{
    const QByteArray id = tagId(text);
    if (!id.isEmpty() && id == last && nowMs - lastAt < RepeatMs) {
        // Reads at 0, 2000 and 4000 ms are one presentation, since each moves the time.
        lastAt = nowMs;
        return Verdict::Repeat;
    }
    if (event(nowMs))
        return Verdict::Babbling;
    if (id.isEmpty())
        return Verdict::Garbage;
    last = id;
    lastAt = nowMs;
    if (tag)
        *tag = id;
    return Verdict::Presented;
}

bool TagPresence::event(int64_t nowMs)
{
    // Events at 0, 500, 1000, 1500 and 1999 ms babble; a last one at 2000 drops the first.
    while (!events.empty() && nowMs - events.front() >= BabbleWindowMs)
        events.pop_front();
    events.push_back(nowMs);
    if (int(events.size()) < BabbleEvents)
        return false;
    events.clear();
    last.clear();
    return true;
}

void TagPresence::reset()
{
    last.clear();
    lastAt = 0;
    events.clear();
}

std::vector<QByteArray> TagPresence::lines(QByteArray *pending, const QByteArray &burst)
{
    std::vector<QByteArray> done;
    for (char c : burst) {
        if (c == '\r' || c == '\n') {
            if (!pending->isEmpty())
                done.push_back(std::exchange(*pending, QByteArray()));
            continue;
        }
        pending->append(c);
        if (pending->size() > TagIdMaxBytes)
            done.push_back(std::exchange(*pending, QByteArray()));
    }
    return done;
}
