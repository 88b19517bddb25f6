// SPDX-License-Identifier: MIT
// What the panel's benchmarks share: times in milliseconds, percentiles, a table row of a
// figure beside its reference with their ratio, and a bounded wait in the GUI thread's loop.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// A benchmark program's main: the offscreen platform, a configuration folder of its own, a
// state folder NAME-XXXXXX under the current one (on the disk to be measured), only the
// warnings that are not the panel's own on standard error, the table's header, then
// bench(the state folder). 0 when it returned true.
inline int runBench(int argc, char **argv, const char *name,
                    const std::function<bool(const QString &folder)> &bench)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QTemporaryDir folder(QDir::currentPath() + QLatin1Char('/') + QLatin1String(name) +
                         QLatin1String("-XXXXXX"));
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &m) {
        const bool panelLine =
            context.category && std::strncmp(context.category, "alarmpanel.", 11) == 0;
        if (type != QtDebugMsg && type != QtInfoMsg && !panelLine)
            std::fprintf(stderr, "%s\n", qPrintable(m));
    });
    std::printf("%-34s %14s  %-34s %14s  %8s\n", "figure", "value", "reference", "value", "ratio");
    const bool ok = bench(folder.path());
    if (!ok)
        std::fprintf(stderr, "%s: a measurement failed\n", name);
    return ok ? 0 : 1;
}

}  // namespace benchrows
