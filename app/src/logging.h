// SPDX-License-Identifier: MIT
// The panel's log: one line per event that matters, through Qt's logging
// categories, so an integrator can filter them (QT_LOGGING_RULES) and read
// them in the journal with their priorities.
#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(logGateway)  // "alarmpanel.gateway"
Q_DECLARE_LOGGING_CATEGORY(logAlarm)  // "alarmpanel.alarm"
Q_DECLARE_LOGGING_CATEGORY(logSms)  // "alarmpanel.sms"
Q_DECLARE_LOGGING_CATEGORY(logMqtt)  // "alarmpanel.mqtt"
Q_DECLARE_LOGGING_CATEGORY(logCentre)  // "alarmpanel.centre"

namespace panel_log {

// True when standard error is the journal's stream: JOURNAL_STREAM names the
// device and inode of that stream, and fd 2 is still that very file.
bool stderrIsJournal();

// One line as written to standard error: "category: message" (the default
// category has no prefix; the message as printable() gives it), preceded by the sd-daemon priority
// ("<3>" errors,
// "<4>" warnings, "<6>" information, "<7>" debug) when `journal` is true.
QString formatLine(QtMsgType type, const char *category, const QString &message, bool journal);

// Text for a terminal or the journal: control characters (C0, DEL and C1, line breaks included)
// become "\x1B"-style escapes, so bytes from a peer can neither move the cursor, retitle a
// terminal nor start a journal line of their own.
QString printable(const QString &text);

// Installs the message handler that writes formatLine() lines to standard
// error, deciding once whether they go to the journal.
void install();

}  // namespace panel_log
