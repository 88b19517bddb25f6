// SPDX-License-Identifier: MIT
#include "usercli.h"

#include "codeinput.h"
#include "commandline.h"
#include "panelstore.h"
#include "storecli.h"
#include "tagid.h"
#include "usercode.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Opens the store itself through openToList instead of getting an open one from runUserCommand,
// and prints nothing on out until the whole user list has been read without error.
int list(const PanelOptions &options, std::FILE *out, std::FILE *err)
{
    PanelStore store(PanelStore::defaultFile());
    int status = 0;
    // When there is nothing to go on with, openToList has already settled the exit status, so it
    // is passed on unchanged.
    if (!openToList(store, err, &status))
        return status;
    QString error;
    const std::vector<PanelStore::User> users = store.users(&error);
    if (!error.isEmpty())
        return cannotUseDatabase(err, error);
    for (const PanelStore::User &u : users) {
        if (options.json) {
            const QJsonObject object{{QStringLiteral("name"), u.name},
                                     {QStringLiteral("duress"), u.duress},
                                     {QStringLiteral("tag"), !u.tag.isEmpty()}};
            // Compact JSON has no line breaks, which keeps one object per line. QJsonObject sorts
            // its keys, so a line reads {"duress":false,"name":"alice","tag":true}.
            std::fprintf(out, "%s\n",
                         QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        } else {
            // A user with a tag prints as "alice tag", a plain one as just "alice".
            std::fprintf(out, "%s%s%s\n", u.name.toUtf8().constData(), u.duress ? " duress" : "",
                         u.tag.isEmpty() ? "" : " tag");
        }
    }
    // Output is buffered, so a full disk or closed pipe may show up only at this flush; it then
    // turns the exit status into 1.
    return std::fflush(out) == 0 ? 0 : 1;
}

// Checks the name, reads and hashes the code, then stores the user; the history entry and the
// notice to the running panel follow only a successful write.
int add(const PanelOptions &options, PanelStore &store, std::FILE *in, std::FILE *err)
{
    QString error;
    // Refused before the code is asked for.
    for (const PanelStore::User &u : store.users(&error)) {
        if (u.name == options.userName)
            return refuse(err, QStringLiteral("user %1 exists").arg(u.name));
    }
    if (!error.isEmpty())
        return cannotUseDatabase(err, error);
    QString problem;
    // A bad setting is no reason to stop: the default count comes back with a problem text, which
    // is printed as a warning.
    const int iterations = newCodeIterations(&problem);
    if (!problem.isEmpty())
        std::fprintf(err, "alarmpanel: %s\n", problem.toLocal8Bit().constData());
    QByteArray code;
    if (!readCode(in, true, &code, &problem))
        return refuse(err, problem);
    PanelStore::User user;
    user.name = options.userName;
    user.duress = options.duress;
    user.code = hashCode(code, iterations);
    // Overwrites the plain digits in this buffer once the hash is made, ahead of the failure check
    // so that both outcomes pass here.
    code.fill('\0');
    if (user.code.isEmpty())
        return refuse(err, QStringLiteral("the code cannot be hashed (libcrypto failed)"));
    // The error's wording decides the kind of failure: a text starting with "user " is a refusal,
    // anything else a database error. Rewording the store's messages changes what is reported
    // here.
    if (!store.addUser(user, &error))
        return error.startsWith(QLatin1String("user ")) ? refuse(err, error)
                                                        : cannotUseDatabase(err, error);
    // The history says who was added, never the code (nor whether it is a duress code).
    store.addEvent({QDateTime::currentMSecsSinceEpoch(),
                    QStringLiteral("user %1 added").arg(user.name), QString(),
                    QStringLiteral("cli")},
                   nullptr);
    tellRunningPanel();
    return 0;
}

int remove(const PanelOptions &options, PanelStore &store, std::FILE *err)
{
    QString error;
    if (!store.removeUser(options.userName, &error)) {
        // For alice, "no user ..." and "alice is the last..." count as refusals; these prefixes
        // must stay in step with the store's texts.
        const bool refusal = error.startsWith(QLatin1String("no user ")) ||
                             error.startsWith(options.userName + QLatin1String(" is the last"));
        return refusal ? refuse(err, error) : cannotUseDatabase(err, error);
    }
    store.addEvent({QDateTime::currentMSecsSinceEpoch(),
                    QStringLiteral("user %1 removed").arg(options.userName), QString(),
                    QStringLiteral("cli")},
                   nullptr);
    tellRunningPanel();
    return 0;
}

// The history says whose tag changed, never the tag's id.
void recordCli(PanelStore &store, const QString &what)
{
    // No error text is asked for: a history entry that cannot be written leaves the finished
    // change and the exit status as they are.
    store.addEvent({QDateTime::currentMSecsSinceEpoch(), what, QString(), QStringLiteral("cli")},
                   nullptr);
}

int tag(const PanelOptions &options, PanelStore &store, std::FILE *in, std::FILE *err)
{
    QString error;
    bool known = false;
    for (const PanelStore::User &u : store.users(&error)) {
        if (u.name != options.userName)
            continue;
        known = true;
        // Under threat the holder of a code chooses the duress one; a tag offers no choice.
        if (u.duress)
            return refuse(
                err, QStringLiteral("%1 is a duress user: only a code can be one").arg(u.name));
    }
    if (!error.isEmpty())
        return cannotUseDatabase(err, error);
    if (!known)
        return refuse(err, QStringLiteral("no user %1").arg(options.userName));
    // An id from the command line wins; standard input is read only when that is empty. Both go
    // through the same tagIdProblem check below.
    QByteArray id = options.tagId;
    QString problem;
    if (id.isEmpty() && !readTagId(in, &id, &problem))
        return refuse(err, problem);
    problem = tagIdProblem(id);
    if (!problem.isEmpty())
        return refuse(err, problem);
    const QByteArray stored = hashTag(id);
    if (stored.isEmpty())
        return refuse(err, QStringLiteral("the tag id cannot be hashed (libcrypto failed)"));
    // Can still answer "no user ", although the name was found above, for example when another
    // process removed the user in between.
    if (!store.setTag(options.userName, stored, &error))
        return error.startsWith(QLatin1String("no user ")) ? refuse(err, error)
                                                           : cannotUseDatabase(err, error);
    recordCli(store, QStringLiteral("tag of %1 enrolled").arg(options.userName));
    tellRunningPanel();
    return 0;
}

int untag(const PanelOptions &options, PanelStore &store, std::FILE *err)
{
    QString error;
    if (!store.removeTag(options.userName, &error)) {
        // The second text is compared whole, as in "anna has no tag", not by its prefix.
        const bool refusal = error.startsWith(QLatin1String("no user ")) ||
                             error == options.userName + QLatin1String(" has no tag");
        return refusal ? refuse(err, error) : cannotUseDatabase(err, error);
    }
    recordCli(store, QStringLiteral("tag of %1 removed").arg(options.userName));
    tellRunningPanel();
    return 0;
}

}  // namespace

int runUserCommand(const PanelOptions &options, std::FILE *in, std::FILE *out, std::FILE *err)
{
    using Command = PanelOptions::Command;
    if (options.command == Command::UserList)
        return list(options, out, err);
    // Turns away other commands before the name is looked at or the database opened, and leaves
    // UserRemove as the only one that can reach the last line.
    if (options.command != Command::UserAdd && options.command != Command::UserRemove &&
        options.command != Command::UserTag && options.command != Command::UserUntag)
        return 2;
    // An accepted name has no spaces, so the words of a plain list line stay separable.
    const QString problem = userNameProblem(options.userName);
    if (!problem.isEmpty()) {
        std::fprintf(err, "alarmpanel: %s (try --help)\n", problem.toLocal8Bit().constData());
        return 2;
    }
    PanelStore store(PanelStore::defaultFile());
    QString error;
    if (!store.open(&error))
        return cannotUseDatabase(err, error);
    if (options.command == Command::UserAdd)
        return add(options, store, in, err);
    if (options.command == Command::UserTag)
        return tag(options, store, in, err);
    if (options.command == Command::UserUntag)
        return untag(options, store, err);
    return remove(options, store, err);
}
