// SPDX-License-Identifier: MIT
// The panel's side of systemd's supervision of its unit (Type=notify, WatchdogSec=): READY=1
// once the window is up, then WATCHDOG=1 from the GUI thread's event loop at half the interval
// systemd asks for. A GUI thread that hangs, or a panel stopped with SIGSTOP, sends none, and
// systemd ends and restarts the panel after the interval. Without $NOTIFY_SOCKET (a panel not
// started by such a unit) it sends nothing and starts no timer.
#pragma once

#include <QObject>

class QTimer;

class Watchdog : public QObject
{
    Q_OBJECT

public:
    // Reads the interval from the environment ($WATCHDOG_USEC, $WATCHDOG_PID) and starts the
    // keep-alive timer of the calling thread's event loop when there is one. Make it on the GUI
    // thread, after the application.
    explicit Watchdog(QObject *parent = nullptr);

    // Tells systemd the panel is up (READY=1), once: later calls send nothing.
    void ready();

private:
    void keepAlive();

    bool notifying = false;
    bool readySent = false;
    QTimer *timer = nullptr;
};
