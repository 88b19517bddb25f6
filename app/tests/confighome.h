// SPDX-License-Identifier: MIT
// A configuration folder of its own for one test: XDG_CONFIG_HOME points to a
// new temporary folder while the object lives, so the window's stored phone
// number starts empty and never touches the user's own settings.
#pragma once

#include <QByteArray>
#include <QString>
#include <QFile>
#include <QTemporaryDir>

class TempConfigHome
{
public:
    TempConfigHome()
        : had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          previous(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    }
    ~TempConfigHome()
    {
        if (had)
            qputenv("XDG_CONFIG_HOME", previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    TempConfigHome(const TempConfigHome &) = delete;
    TempConfigHome &operator=(const TempConfigHome &) = delete;

    QString path() const { return dir.path(); }
    QString settingsFile() const { return dir.path() + QLatin1String("/alarmpanel/alarmpanel.conf"); }

private:
    QTemporaryDir dir;
    bool had;
    QByteArray previous;
};
