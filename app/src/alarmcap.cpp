// SPDX-License-Identifier: MIT
#include "alarmcap.h"

#include "alarmsms.h"

#include <QDateTime>
#include <QTimer>

// Limits alarm messages with a single-shot timer per sensor kind. take() starts the timer at the
// first message and counts those sent and held until it fires; close() then emits the summary, if
// any were held, and clears the counts. An inactive timer is what marks a window as closed.
AlarmCap::AlarmCap(int perWindow, int windowMs, QObject *parent) : QObject(parent), limit(perWindow)
{
    for (int k = 0; k < int(windows.size()); ++k) {
        Window &w = windows[size_t(k)];
        w.timer = new QTimer(this);
        w.timer->setSingleShot(true);
        w.timer->setInterval(windowMs);
        connect(w.timer, &QTimer::timeout, this, [this, k] { close(SensorKind(k)); });
    }
}

bool AlarmCap::take(SensorKind kind, int64_t nowMs)
{
    Window &w = windows[size_t(kind)];
    if (!w.timer->isActive()) {
        w.timer->start();
        w.sent = 0;
        w.held = 0;
    }
    if (w.sent < limit) {
        ++w.sent;
        return true;
    }
    // Only the first held message sets the time. With a limit of 3, calls four to six return
    // false, leaving held at 3 and firstHeldMs at call four's time.
    if (w.held++ == 0)
        w.firstHeldMs = nowMs;
    return false;
}

void AlarmCap::close(SensorKind kind)
{
    Window &w = windows[size_t(kind)];
    if (w.held > 0)
        emit summary(kind, w.held, w.firstHeldMs);
    w.sent = 0;
    w.held = 0;
}

QByteArray AlarmCap::summaryText(SensorKind kind, int held, int64_t sinceMs)
{
    const QString since = QDateTime::fromMSecsSinceEpoch(sinceMs).toString(QStringLiteral("HH:mm"));
    return QStringLiteral("Alarm panel: %1 more %2 alarm%3 since %4")
        .arg(held)
        .arg(AlarmSms::kindName(AlarmSms::kindOf(kind)),
             held == 1 ? QString() : QStringLiteral("s"), since)
        .toLatin1();
}
