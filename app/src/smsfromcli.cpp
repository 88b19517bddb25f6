// SPDX-License-Identifier: MIT
#include "smsfromcli.h"

#include "alarmsms.h"
#include "commandline.h"
#include "controlclient.h"
#include "panelstore.h"
#include "smscommands.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>

namespace {

// One list of numbers: its commands, its calls of the store, its limit and its events.
struct NumberList {
    PanelOptions::Command add;
    PanelOptions::Command remove;
    PanelOptions::Command list;
    std::vector<QString> (PanelStore::*numbers)(QString *error);
    bool (PanelStore::*insert)(const QString &number, int most, QString *error);
    bool (PanelStore::*erase)(const QString &number, QString *error);
    int most;
    const char *added;
    const char *removed;
};

const NumberList Lists[] = {
    {PanelOptions::Command::SmsFromAdd, PanelOptions::Command::SmsFromRemove,
     PanelOptions::Command::SmsFromList, &PanelStore::smsSenders, &PanelStore::addSmsSender,
     &PanelStore::removeSmsSender, SmsCommands::MaxSenders, "SMS commands allowed from %1",
     "SMS commands no longer allowed from %1"},
    {PanelOptions::Command::SmsToAdd, PanelOptions::Command::SmsToRemove,
     PanelOptions::Command::SmsToList, &PanelStore::smsRecipients, &PanelStore::addSmsRecipient,
     &PanelStore::removeSmsRecipient, AlarmSms::MaxRecipients, "alarm and trouble SMS also to %1",
     "alarm and trouble SMS no longer to %1"},
};

int refused(std::FILE *err, const QString &reason)
{
    std::fprintf(err, "alarmpanel: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

int cannotUse(std::FILE *err, const QString &reason)
{
    return refused(err, QStringLiteral("cannot use the database: %1").arg(reason));
}

int list(const NumberList &which, std::FILE *out, std::FILE *err)
{
    // A listing makes no database: without one there are no numbers.
    const QString file = PanelStore::defaultFile();
    if (!QFileInfo::exists(file))
        return 0;
    PanelStore store(file);
    QString error;
    if (!store.open(&error, true))
        return store.holdsNoHistory() ? 0 : cannotUse(err, error);
    const std::vector<QString> numbers = (store.*which.numbers)(&error);
    if (!error.isEmpty())
        return cannotUse(err, error);
    for (const QString &n : numbers)
        std::fprintf(out, "%s\n", n.toLatin1().constData());
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

int runSmsFromCommand(const PanelOptions &options, std::FILE *out, std::FILE *err)
{
    const NumberList *which = nullptr;
    for (const NumberList &l : Lists)
        if (options.command == l.add || options.command == l.remove || options.command == l.list)
            which = &l;
    if (!which)
        return 2;
    if (options.command == which->list)
        return list(*which, out, err);
    PanelStore store(PanelStore::defaultFile());
    QString error;
    if (!store.open(&error))
        return cannotUse(err, error);
    const bool add = options.command == which->add;
    const bool done = add ? (store.*which->insert)(options.smsNumber, which->most, &error)
                          : (store.*which->erase)(options.smsNumber, &error);
    if (!done)
        return error.startsWith(options.smsNumber) || error.startsWith(QLatin1String("the list"))
                   ? refused(err, error)
                   : cannotUse(err, error);
    store.addEvent({QDateTime::currentMSecsSinceEpoch(),
                    QString::fromLatin1(add ? which->added : which->removed).arg(options.smsNumber),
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
