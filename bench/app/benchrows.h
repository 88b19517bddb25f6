// SPDX-License-Identifier: MIT
// What the panel's benchmarks share: times in milliseconds, percentiles, a table row of a
// figure beside its reference with their ratio, and a bounded wait in the GUI thread's loop.
#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace benchrows {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

inline void row(const char *what, double value, const char *unit, const char *refName, double ref,
                const char *refUnit)
{
    std::printf("%-34s %10.3f %-3s  %-34s %10.3f %-3s  %8.2f\n", what, value, unit, refName, ref,
                refUnit, ref > 0 ? value / ref : 0.0);
}

// Runs the GUI thread's event loop until pred() holds, sleeping in the event
// dispatcher (not polling) between events. False after timeoutMs.
inline bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QTimer deadline;  // its expiry wakes the dispatcher
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (!pred()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Longest gap between ticks of a 1 ms timer on the GUI thread while its event loop runs until
// done() holds (bounded by limitMs).
inline double longestGap(const std::function<bool()> &done, int limitMs)
{
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    Clock::time_point last = Clock::now();
    double worst = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        worst = std::max(worst, ms(now - last));
        last = now;
    });
    ticker.start();
    last = Clock::now();
    waitFor(done, limitMs);
    return worst;
}

}  // namespace benchrows
