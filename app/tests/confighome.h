// SPDX-License-Identifier: MIT
// Configuration and state folders of their own for one test: XDG_CONFIG_HOME
// and XDG_STATE_HOME point into a new temporary folder while the object
// lives, so the window's stored phone number, outbox and history start empty
// and never touch the user's own.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class TempConfigHome
{
public:
    TempConfigHome()
        : had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          previous(qgetenv("XDG_CONFIG_HOME")),
          hadState(qEnvironmentVariableIsSet("XDG_STATE_HOME")),
          previousState(qgetenv("XDG_STATE_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(statePath()));
    }
    ~TempConfigHome()
    {
        if (had)
            qputenv("XDG_CONFIG_HOME", previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
        if (hadState)
            qputenv("XDG_STATE_HOME", previousState);
        else
            qunsetenv("XDG_STATE_HOME");
    }
    TempConfigHome(const TempConfigHome &) = delete;
    TempConfigHome &operator=(const TempConfigHome &) = delete;

    QString path() const { return dir.path(); }
    QString settingsFile() const
    {
        return dir.path() + QLatin1String("/alarmpanel/alarmpanel.conf");
    }
    QString statePath() const { return dir.path() + QLatin1String("/state"); }
    QString databaseFile() const
    {
        return statePath() + QLatin1String("/alarmpanel/alarmpanel.db");
    }

private:
    QTemporaryDir dir;
    bool had;
    QByteArray previous;
    bool hadState;
    QByteArray previousState;
};
