// SPDX-License-Identifier: MIT
// Keeps the applied phone number across restarts and power cuts.
//
// QSettings in its native format, organization and application "alarmpanel":
// $XDG_CONFIG_HOME/alarmpanel/alarmpanel.conf (default ~/.config/...), key
// "phone". QSettings writes a new file and renames it over the old one, so a
// cut during the write keeps the old number; store() then flushes the file and
// its directories to the disk, so a cut after it returns keeps the new one.
#pragma once

#include <QString>

class PhoneStore
{
public:
    // The file under the configuration folder of this moment's environment.
    PhoneStore();
    explicit PhoneStore(const QString &fileName);

    const QString &fileName() const { return file; }

    // The stored number; empty when there is none or the file cannot be read.
    QString load() const;
    // Stores `number` (empty removes it) and makes it durable. False, with
    // the reason in *error, when that failed.
    bool store(const QString &number, QString *error);

private:
    QString file;
};
