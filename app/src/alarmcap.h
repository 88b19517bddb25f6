// SPDX-License-Identifier: MIT
// Swinger shutdown: a flapping sensor must not drain the SIM's credit. At most `perWindow`
// alarm SMS of each sensor kind go out in a window (an hour), which opens with the first of
// them; the episodes beyond are held back, and when the window ends one summary tells how many
// ("Alarm panel: 14 more gas alarms since 21:03"). Only messages are limited: every episode is
// still on the screen and in the history, gas included.
//
// Lives on the GUI thread.
#pragma once

#include "nodetypes.h"

#include <QObject>

#include <array>
#include <cstdint>

class QTimer;

class AlarmCap : public QObject
{
    Q_OBJECT

public:
    AlarmCap(int perWindow, int windowMs, QObject *parent = nullptr);

    // An alarm SMS of `kind` is due at nowMs (since the epoch): true when it may go (it is
    // counted), false when it is held back (it is counted for the summary).
    bool take(SensorKind kind, int64_t nowMs);
    int perWindow() const { return limit; }

    // "Alarm panel: 14 more gas alarms since 21:03"
    static QByteArray summaryText(SensorKind kind, int held, int64_t sinceMs);

signals:
    // The window of `kind` ended with `held` alarm SMS held back, the first at sinceMs.
    void summary(SensorKind kind, int held, qint64 sinceMs);

private:
    struct Window {
        QTimer *timer = nullptr;
        int sent = 0;
        int held = 0;
        int64_t firstHeldMs = 0;
    };
    void close(SensorKind kind);

    int limit;
    std::array<Window, 2> windows;
};
