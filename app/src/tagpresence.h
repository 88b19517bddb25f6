// SPDX-License-Identifier: MIT
// The reader's texts as presentations of tags, without I/O: the caller says what time it is.
//
// A card held at the reader is read again and again: the same identifier within 3 s of its
// last read is the same presentation (a repeat), however long it is held. Anything else is an
// event: a new presentation, or garbage (a text that is no identifier, tagid.h). Five events
// within 2 s are more than hands at a door make: the reader babbles (noise on the line, a
// damaged reader), and the caller closes it.
//
// A scan gun hands over bursts as they were read, a scan perhaps in two: lines() joins them into
// lines (a carriage return or a line feed ends one).
#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <vector>

class TagPresence
{
public:
    static constexpr int64_t RepeatMs = 3000;
    static constexpr int64_t BabbleWindowMs = 2000;
    static constexpr int BabbleEvents = 5;

    enum class Verdict {
        Presented,  // a new presentation, its identifier in *tag
        Repeat,  // the tag of the last presentation, still held
        Garbage,  // no identifier
        Babbling  // the event that made five within the window (the count starts again)
    };
    Verdict take(const QByteArray &text, int64_t nowMs, QByteArray *tag = nullptr);
    // Forgets everything (a reader opened again).
    void reset();

    // Appends burst to pending and returns the lines it completes, without their ends (empty
    // lines left out). A pending part longer than an identifier can be comes back whole as a
    // line of its own (it is garbage).
    static std::vector<QByteArray> lines(QByteArray *pending, const QByteArray &burst);

private:
    bool event(int64_t nowMs);

    QByteArray last;
    int64_t lastAt = 0;
    std::deque<int64_t> events;
};
