// SPDX-License-Identifier: MIT
#include "smsfromcli.h"

#include "alarmsms.h"
#include "commandline.h"
#include "panelstore.h"
#include "smscommands.h"
#include "storecli.h"

#include <QDateTime>

namespace {

// One list of numbers: its commands, its calls of the store, its limit and its events.
struct NumberList {
    PanelOptions::Command add;
    PanelOptions::Command remove;
    PanelOptions::Command list;
    // Pointers to PanelStore's methods, called with store.*, let one code path serve both lists. A
    // new list needs an entry in Lists with its calls and limit, not another branch.
    std::vector<QString> (PanelStore::*numbers)(QString *error);
    bool (PanelStore::*insert)(const QString &number, int most, QString *error);
    bool (PanelStore::*erase)(const QString &number, QString *error);
    int most;
    // Event texts for the history; %1 becomes the number.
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

int list(const NumberList &which, std::FILE *out, std::FILE *err)
{
    PanelStore store(PanelStore::defaultFile());
    int status = 0;
    // False is not always a failure: without a database yet, status stays 0, so the listing prints
    // nothing and succeeds.
    if (!openToList(store, err, &status))
        return status;
    QString error;
    // An empty vector is also the result for a list with no numbers, so only the error text tells
    // a failed read.
    const std::vector<QString> numbers = (store.*which.numbers)(&error);
    if (!error.isEmpty())
        return cannotUseDatabase(err, error);
    for (const QString &n : numbers)
        std::fprintf(out, "%s\n", n.toLatin1().constData());
    // Output is buffered, so a full disk may show only at the flush; checking it keeps a lost
    // listing from exiting with 0.
    return std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace

int runSmsFromCommand(const PanelOptions &options, std::FILE *out, std::FILE *err)
{
    const NumberList *which = nullptr;
    for (const NumberList &l : Lists)
        if (options.command == l.add || options.command == l.remove || options.command == l.list)
            which = &l;
    // Decided before the store is opened, so a command of another kind touches no database.
    if (!which)
        return 2;
    if (options.command == which->list)
        return list(*which, out, err);
    PanelStore store(PanelStore::defaultFile());
    QString error;
    if (!store.open(&error))
        return cannotUseDatabase(err, error);
    const bool add = options.command == which->add;
    const bool done = add ? (store.*which->insert)(options.smsNumber, which->most, &error)
                          : (store.*which->erase)(options.smsNumber, &error);
    // The start of the error text chooses the wording: one that begins with the number or "the
    // list" is the store's refusal and is printed as it is, anything else gets the "cannot use the
    // database" prefix. Rewording those messages in the store changes what the user reads here;
    // the exit status is 1 either way.
    if (!done)
        return error.startsWith(options.smsNumber) || error.startsWith(QLatin1String("the list"))
                   ? refuse(err, error)
                   : cannotUseDatabase(err, error);
    // Recorded only once the change is done. The result is not looked at: the number stays changed
    // and the exit status 0 even if the event is not stored.
    store.addEvent({QDateTime::currentMSecsSinceEpoch(),
                    QString::fromLatin1(add ? which->added : which->removed).arg(options.smsNumber),
                    QString(), QStringLiteral("cli")},
                   nullptr);
    // Comes after the write, so the panel's new read finds the changed list.
    tellRunningPanel();
    return 0;
}
