// SPDX-License-Identifier: MIT
// Which users the panel believes to run the gateway daemon and the SMS daemon. Both listen on
// unprivileged loopback ports that any local user could take first (at boot, or while a daemon
// restarts): an impostor there would read every alarm's number and text and confirm them, or
// feed the panel a quiet network. Every connection the client libraries make is checked by the
// owner of the daemon's socket (the kernel's socket diagnostics) before a byte goes out.
//
// Trusted: root, the panel's own user (who could change the panel anyway), and the users named
// in the settings daemons/gatewayUser and daemons/smsUser (names or numbers, comma-separated;
// default "root, gateway-sim" and "root, sms-sim", the simulators' unit users). A name is
// looked up at each check: a unit's dynamic user exists only while the unit runs.
//
// A refused daemon is reported once per impostor, until a trusted daemon answers again. Where
// the kernel cannot tell owners (no socket diagnostics), the daemons are trusted and a warning
// says so once.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class DaemonTrust : public QObject
{
    Q_OBJECT

public:
    enum Daemon {
        Gateway,
        Sms
    };

    // Installs the checks of libmeshlink and libtexter; the destructor removes them (after
    // every connection that uses them has ended).
    DaemonTrust(const QStringList &gatewayUsers, const QStringList &smsUsers,
                QObject *parent = nullptr);
    ~DaemonTrust() override;

    // The users of the settings file (see above).
    static QStringList usersFromSettings(const QString &file, Daemon daemon);

    // "SMS daemon impostor (uid 65534) refused"
    static QString impostorText(Daemon daemon, long uid);

    // Whether `owner` may run `daemon`; -1 (the kernel cannot tell) is trusted. Thread-safe.
    bool trusts(Daemon daemon, long owner);

signals:
    // A refused daemon, first of its kind since the last trusted one. Emitted on the thread that
    // connected: connect with a queued (or automatic) connection.
    void impostor(int daemon, long uid);

private:
    static int checkGateway(void *self, long owner);
    static int checkSms(long owner, void *self);

    QStringList users[2];
    std::atomic<long> reported[2] = {{-1}, {-1}};  // the impostor last reported, -1 none
    std::atomic<bool> warnedBlind{false};
};
