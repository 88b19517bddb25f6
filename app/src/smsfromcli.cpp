// SPDX-License-Identifier: MIT
#include "smsfromcli.h"

#include "commandline.h"
#include "controlclient.h"
#include "panelstore.h"
#include "smscommands.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>

namespace {

int refused(std::FILE *err, const QString &reason)
{
    std::fprintf(err, "alarmpanel: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

int cannotUse(std::FILE *err, const QString &reason)
{
    return refused(err, QStringLiteral("cannot use the database: %1").arg(reason));
}

int list(std::FILE *out, std::FILE *err)
{
    // A listing makes no database: without one there are no numbers.
    const QString file = PanelStore::defaultFile();
    if (!QFileInfo::exists(file))
        return 0;
    PanelStore store(file);
    QString error;
    if (!store.open(&error, true))
        return store.holdsNoHistory() ? 0 : cannotUse(err, error);
    const std::vector<QString> numbers = store.smsSenders(&error);
    if (!error.isEmpty())
        return cannotUse(err, error);
    for (const QString &n : numbers)
        std::fprintf(out, "%s\n", n.toLatin1().constData());
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

int runSmsFromCommand(const PanelOptions &options, std::FILE *out, std::FILE *err)
{
    using Command = PanelOptions::Command;
    if (options.command == Command::SmsFromList)
        return list(out, err);
    if (options.command != Command::SmsFromAdd && options.command != Command::SmsFromRemove)
        return 2;
    PanelStore store(PanelStore::defaultFile());
    QString error;
    if (!store.open(&error))
        return cannotUse(err, error);
    const bool add = options.command == Command::SmsFromAdd;
    const bool done = add ? store.addSmsSender(options.smsNumber, SmsCommands::MaxSenders, &error)
                          : store.removeSmsSender(options.smsNumber, &error);
    if (!done)
        return error.startsWith(options.smsNumber) || error.startsWith(QLatin1String("the list"))
                   ? refused(err, error)
                   : cannotUse(err, error);
    store.addEvent(
        {QDateTime::currentMSecsSinceEpoch(),
         add ? QStringLiteral("SMS commands allowed from %1").arg(options.smsNumber)
             : QStringLiteral("SMS commands no longer allowed from %1").arg(options.smsNumber),
         QString(), QStringLiteral("cli")},
        nullptr);
    // A running panel reads its users and these numbers again; none, or one that does not
    // answer within a second, changes nothing.
    QJsonObject answer;
    controlRequest(controlPaths(),
                   QJsonObject{{QStringLiteral("cmd"), QStringLiteral("users-changed")}}, &answer,
                   &error, 1000);
    return 0;
}
