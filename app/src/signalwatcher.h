// SPDX-License-Identifier: MIT
// Turns SIGTERM, SIGINT and SIGHUP into a normal end of the Qt event loop, so
// `systemctl stop` unregisters from the gateway and waits for an SMS in
// flight like closing the window does.
//
// The signal handler only writes the signal number to a pipe; a
// QSocketNotifier on the GUI thread reads it and calls the handler given.
// Make it after the QGuiApplication, so it replaces handlers a platform
// plugin installed (linuxfb has its own).
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    // onSignal runs on the GUI thread with the signal's number. One watcher
    // per process.
    explicit SignalWatcher(std::function<void(int)> onSignal, QObject *parent = nullptr);
    // Restores the default dispositions and closes the pipe.
    ~SignalWatcher() override;

    // False when the pipe or a handler could not be set up.
    bool isValid() const { return valid; }

private:
    void readPipe();

    std::function<void(int)> onSignal;
    QSocketNotifier *notifier = nullptr;
    bool valid = false;
};
