// SPDX-License-Identifier: MIT
#include "watchdog.h"

#include "logging.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

void notify(const char *state)
{
    // The first argument 0 leaves NOTIFY_SOCKET in the environment, so later calls still find it.
    // A failure comes back as a negative errno and is only logged.
    const int r = sd_notify(0, state);
    if (r < 0)
        qCWarning(logAlarm, "cannot tell systemd %s: %s", state, std::strerror(-r));
}

}  // namespace

Watchdog::Watchdog(QObject *parent) : QObject(parent)
{
    notifying = qEnvironmentVariableIsSet("NOTIFY_SOCKET");
    uint64_t usec = 0;
    // Without a watchdog interval for this process no timer is made, but notifying may stay true,
    // so ready() still reports.
    if (!notifying || sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    timer = new QTimer(this);
    // Half the interval, as sd_watchdog_enabled(3) advises; a coarse timer may fire 5 % late,
    // which still leaves nearly half the interval.
    timer->setTimerType(Qt::CoarseTimer);
    // A WATCHDOG_USEC of 30000000 gives 15000 ms. Under 2000 µs the division truncates to 0 ms,
    // which would fire on every pass of the event loop, hence the 1 ms floor.
    timer->setInterval(std::max(std::chrono::milliseconds(1),
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::microseconds(usec / 2))));
    connect(timer, &QTimer::timeout, this, &Watchdog::keepAlive);
    timer->start();
    qCInfo(logAlarm, "systemd watchdog: keep-alive every %lld ms",
           static_cast<long long>(timer->interval()));
}

void Watchdog::ready()
{
    if (!notifying || readySent)
        return;
    // Set before sending, so a failed READY=1 is not tried again.
    readySent = true;
    notify("READY=1");
}

void Watchdog::keepAlive()
{
    notify("WATCHDOG=1");
}
