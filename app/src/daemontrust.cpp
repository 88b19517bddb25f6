// SPDX-License-Identifier: MIT
#include "daemontrust.h"

#include "logging.h"

#include <meshlink/meshlink.h>
#include <texter/texter.h>

#include <QSettings>

#include <pwd.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

// Indexed by the Daemon enum, so the order must stay Gateway, then Sms.
const char *const daemonName[] = {"gateway daemon", "SMS daemon"};

// The user id of a name or a number; -1 for none.
long uidOf(const QString &user)
{
    // The flag tells the number 0 from text that is no number, since toLong() returns 0 for both.
    // A negative number counts as no user.
    bool number = false;
    const long id = user.toLong(&number);
    if (number)
        return id >= 0 ? id : -1;
    const QByteArray name = user.toLocal8Bit();
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(4096);
    // An unknown name returns 0 with found left null, so both are tested. trusts() handles
    // negative owners before it compares, so the -1 given here never matches one.
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return -1;
    return long(found->pw_uid);
}

}  // namespace

DaemonTrust::DaemonTrust(const QStringList &gatewayUsers, const QStringList &smsUsers,
                         QObject *parent)
    : QObject(parent), users{gatewayUsers, smsUsers}
{
    meshlink_set_peer_check(&DaemonTrust::checkGateway, this);
    TEXTER_SetPeerCheck(&DaemonTrust::checkSms, this);
}

DaemonTrust::~DaemonTrust()
{
    meshlink_set_peer_check(nullptr, nullptr);
    TEXTER_SetPeerCheck(nullptr, nullptr);
}

QStringList DaemonTrust::usersFromSettings(const QString &file, Daemon daemon)
{
    const QSettings settings(file, QSettings::NativeFormat);
    const char *key = daemon == Gateway ? "daemons/gatewayUser" : "daemons/smsUser";
    const QStringList fallback{QStringLiteral("root"), daemon == Gateway
                                                           ? QStringLiteral("gateway-sim")
                                                           : QStringLiteral("sms-sim")};
    // One name reads as a string, several (comma-separated) as a list.
    QStringList named = settings.value(QLatin1String(key), fallback).toStringList();
    for (QString &user : named)
        user = user.trimmed();
    // A null QString equals an empty one, so this drops blank entries, after the trimming has
    // emptied those made of spaces: "root, ,1000" leaves root and 1000.
    named.removeAll(QString());
    return named;
}

QString DaemonTrust::impostorText(Daemon daemon, long uid)
{
    return QStringLiteral("%1 impostor (uid %2) refused")
        .arg(QLatin1String(daemonName[daemon]))
        .arg(uid);
}

bool DaemonTrust::trusts(Daemon daemon, long owner)
{
    if (owner < 0) {
        // The exchange lets one thread warn even when several connect at once.
        if (!warnedBlind.exchange(true))
            qCWarning(logAlarm,
                      "cannot tell who runs the %s (no socket owners from this kernel); "
                      "trusting the daemons",
                      daemonName[daemon]);
        return true;
    }
    bool trusted = owner == 0 || owner == long(getuid());
    for (const QString &user : std::as_const(users[daemon]))  // read-only: no detach
        trusted = trusted || uidOf(user) == owner;
    if (trusted) {
        // Forgets the last impostor, so the same uid is reported again if it returns after a
        // trusted daemon.
        reported[daemon] = -1;
        return true;
    }
    // Refusals from uids 1000, 1000 and 1001 in a row emit twice: the second finds its own uid
    // already stored. The exchange also keeps two threads refusing the same uid from both
    // emitting.
    if (reported[daemon].exchange(owner) != owner)
        emit impostor(daemon, owner);
    return false;
}

int DaemonTrust::checkGateway(void *self, long owner)
{
    return static_cast<DaemonTrust *>(self)->trusts(Gateway, owner) ? 1 : 0;
}

// This library passes the owner first and the user pointer second, the reverse of checkGateway().
int DaemonTrust::checkSms(long owner, void *self)
{
    return static_cast<DaemonTrust *>(self)->trusts(Sms, owner) ? 1 : 0;
}
