// SPDX-License-Identifier: MIT
// Debian's mosquitto for one test: a broker on a private 127.x.y.z address and a free port,
// with a configuration made in a temporary folder: users with passwords (mosquitto_passwd), an
// ACL that gives each panel its own topics (pattern readwrite alarmpanel/%u/#), and TLS with a
// CA made by openssl for the occasion. Clients nobody here wrote (mosquitto_sub, mosquitto_pub)
// check what the panel says and speak to it.
#pragma once

#include "childprocess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

class Mosquitto
{
public:
    struct Options {
        bool tls = false;
        // user -> password; empty: anonymous clients, no ACL.
        std::vector<std::pair<QString, QString>> users;
    };

    ~Mosquitto();

    bool start(const Options &options);
    // Stops the broker (SIGTERM, awaited) and starts it again on the same address and port.
    bool stop();
    bool restart();

    QString host() const { return address; }
    int port() const { return portNumber; }
    QString caFile() const { return dir.filePath(QStringLiteral("ca.crt")); }
    // A file holding `password`, for the panel's mqtt/passwordFile.
    QString passwordFile(const QString &password) const;
    // The client tools' options to reach the broker as `user` (TLS when the broker has it).
    QStringList clientArgs(const QString &user = {}, const QString &password = {}) const;

    // mosquitto_pub; true when it exited 0.
    bool publish(const QStringList &args) const;

private:
    bool makeTls();
    bool launch();
    bool answers() const;

    QTemporaryDir dir;
    Options options;
    QString address;
    int portNumber = 0;
    std::unique_ptr<ChildProcess> broker;
};

// mosquitto_sub -v on `topics`, its lines read back as "topic payload".
class Subscriber
{
public:
    Subscriber(const Mosquitto &broker, const QStringList &topics, const QString &user = {},
               const QString &password = {});
    ~Subscriber();

    std::vector<QByteArray> lines() const;
    // Waits (with the Qt event loop running) until some line satisfies `match`.
    bool waitFor(const std::function<bool(const QByteArray &line)> &match, int timeoutMs) const;
    bool waitForLine(const QByteArray &line, int timeoutMs) const;

private:
    QTemporaryDir dir;
    ChildProcess process;
};
