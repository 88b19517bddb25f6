// SPDX-License-Identifier: MIT
#include "logging.h"

#include <algorithm>

#include <QByteArray>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// Turns Qt's log messages into single lines on standard error. install() first finds out whether
// that stream is the journal and then registers handler(), which passes each message through
// formatLine() and printable() before writing it. The journal decision is shared state, so it has
// to be made before the handler can run.
Q_LOGGING_CATEGORY(logGateway, "alarmpanel.gateway")
Q_LOGGING_CATEGORY(logAlarm, "alarmpanel.alarm")
Q_LOGGING_CATEGORY(logSms, "alarmpanel.sms")
Q_LOGGING_CATEGORY(logMqtt, "alarmpanel.mqtt")
Q_LOGGING_CATEGORY(logCentre, "alarmpanel.centre")

namespace panel_log {
namespace {

// Set by install() before the handler is registered; handler() only reads it, on whichever thread
// logs.
bool journalStream = false;

const char *priority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "<7>";
    case QtInfoMsg:
        return "<6>";
    case QtWarningMsg:
        return "<4>";
    case QtCriticalMsg:
        return "<3>";
    case QtFatalMsg:
        return "<2>";
    }
    return "<6>";
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line =
        formatLine(type, context.category, message, journalStream).toLocal8Bit();
    // The whole line goes out in one call, so lines from several threads do not mix.
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

}  // namespace

bool stderrIsJournal()
{
    const QByteArray value = qgetenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    if (value.isEmpty() || std::sscanf(value.constData(), "%llu:%llu", &device, &inode) != 2)
        return false;
    // The variable stays in the environment when standard error is redirected to a file, so its
    // numbers are compared with what fd 2 is now: "8:1234" needs device 8 and inode 1234.
    struct stat st { };
    if (fstat(2, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

QString formatLine(QtMsgType type, const char *category, const QString &message, bool journal)
{
    QString line;
    if (journal)
        line += QLatin1String(priority(type));
    if (category && std::strcmp(category, "default") != 0)
        line += QLatin1String(category) + QLatin1String(": ");
    line += printable(message);
    return line;
}

QString printable(const QString &text)
{
    const auto control = [](char16_t u) { return u < 0x20 || (u >= 0x7F && u < 0xA0); };
    // Text without control characters is returned as it is, without building a new string.
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return control(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        // Two digits are padded and only they are upper-cased: a line feed becomes "\x0A".
        if (control(c.unicode()))
            out += QLatin1String("\\x") +
                   QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

void install()
{
    journalStream = stderrIsJournal();
    qInstallMessageHandler(handler);
}

}  // namespace panel_log
