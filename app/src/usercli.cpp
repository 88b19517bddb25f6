// SPDX-License-Identifier: MIT
#include "usercli.h"

#include "controlclient.h"

#include "codeinput.h"
#include "commandline.h"
#include "panelstore.h"
#include "usercode.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A running panel shows its arming bar (or hides it) at once rather than at its next code
// check; no panel, or one that does not answer within a second, changes nothing.
void tellPanel()
{
    QJsonObject answer;
    QString error;
    controlRequest(controlPaths(),
                   QJsonObject{{QStringLiteral("cmd"), QStringLiteral("users-changed")}}, &answer,
                   &error, 1000);
}

int refused(std::FILE *err, const QString &reason)
{
    std::fprintf(err, "alarmpanel: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

int cannotUse(std::FILE *err, const QString &reason)
{
    return refused(err, QStringLiteral("cannot use the database: %1").arg(reason));
}

int list(const PanelOptions &options, std::FILE *out, std::FILE *err)
{
    // A listing makes no database: without one there are no users.
    const QString file = PanelStore::defaultFile();
    if (!QFileInfo::exists(file))
        return 0;
    PanelStore store(file);
    QString error;
    if (!store.open(&error, true))
        return store.holdsNoHistory() ? 0 : cannotUse(err, error);
    const std::vector<PanelStore::User> users = store.users(&error);
    if (!error.isEmpty())
        return cannotUse(err, error);
    for (const PanelStore::User &u : users) {
        if (options.json) {
            const QJsonObject object{{QStringLiteral("name"), u.name},
                                     {QStringLiteral("duress"), u.duress}};
            std::fprintf(out, "%s\n",
                         QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        } else {
            std::fprintf(out, "%s%s\n", u.name.toUtf8().constData(), u.duress ? " duress" : "");
        }
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

int add(const PanelOptions &options, PanelStore &store, std::FILE *in, std::FILE *err)
{
    QString error;
    // Refused before the code is asked for.
    for (const PanelStore::User &u : store.users(&error)) {
        if (u.name == options.userName)
            return refused(err, QStringLiteral("user %1 exists").arg(u.name));
    }
    if (!error.isEmpty())
        return cannotUse(err, error);
    QString problem;
    const int iterations = newCodeIterations(&problem);
    if (!problem.isEmpty())
        std::fprintf(err, "alarmpanel: %s\n", problem.toLocal8Bit().constData());
    QByteArray code;
    if (!readCode(in, true, &code, &problem))
        return refused(err, problem);
    PanelStore::User user;
    user.name = options.userName;
    user.duress = options.duress;
    user.code = hashCode(code, iterations);
    code.fill('\0');
    if (user.code.isEmpty())
        return refused(err, QStringLiteral("the code cannot be hashed (libcrypto failed)"));
    if (!store.addUser(user, &error))
        return error.startsWith(QLatin1String("user ")) ? refused(err, error)
                                                        : cannotUse(err, error);
    // The history says who was added, never the code (nor whether it is a duress code).
    store.addEvent({QDateTime::currentMSecsSinceEpoch(),
                    QStringLiteral("user %1 added").arg(user.name), QString(),
                    QStringLiteral("cli")},
                   nullptr);
    tellPanel();
    return 0;
}

int remove(const PanelOptions &options, PanelStore &store, std::FILE *err)
{
    QString error;
    if (!store.removeUser(options.userName, &error)) {
        const bool refusal = error.startsWith(QLatin1String("no user ")) ||
                             error.startsWith(options.userName + QLatin1String(" is the last"));
        return refusal ? refused(err, error) : cannotUse(err, error);
    }
    store.addEvent({QDateTime::currentMSecsSinceEpoch(),
                    QStringLiteral("user %1 removed").arg(options.userName), QString(),
                    QStringLiteral("cli")},
                   nullptr);
    tellPanel();
    return 0;
}

}  // namespace

int runUserCommand(const PanelOptions &options, std::FILE *in, std::FILE *out, std::FILE *err)
{
    using Command = PanelOptions::Command;
    if (options.command == Command::UserList)
        return list(options, out, err);
    if (options.command != Command::UserAdd && options.command != Command::UserRemove)
        return 2;
    const QString problem = userNameProblem(options.userName);
    if (!problem.isEmpty()) {
        std::fprintf(err, "alarmpanel: %s (try --help)\n", problem.toLocal8Bit().constData());
        return 2;
    }
    PanelStore store(PanelStore::defaultFile());
    QString error;
    if (!store.open(&error))
        return cannotUse(err, error);
    return options.command == Command::UserAdd ? add(options, store, in, err)
                                               : remove(options, store, err);
}
