// SPDX-License-Identifier: MIT
// The panel's local control socket, $XDG_RUNTIME_DIR/alarmpanel/control: `alarmpanel --status`,
// `--arm` and `--disarm` ask the running panel through it. One JSON object per line each way:
// the client writes one request line, the panel answers one line and closes.
//
// Who may connect: the panel's own user and root (who can read and write the panel's files
// anyway); a peer of any other user (SO_PEERCRED) is closed without an answer and logged once per
// user. The folder is 0700 and the socket 0600, so that wall stands behind the file modes. Every
// arm and disarm still needs a valid code, whoever asks: that is the handler's business.
//
// Bounds, whatever a client sends: a request line of at most 4096 bytes, the whole request
// within 5 s, at most 8 connections at once (more are closed at once). The server only frames
// the lines and checks that a request is a JSON object with a "cmd"; the handler interprets it.
// Nothing of a request (its code) is ever logged. Everything runs on the GUI thread on
// non-blocking descriptors.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <sys/types.h>
#include <sys/un.h>

class QSocketNotifier;

class ControlServer : public QObject
{
    Q_OBJECT

public:
    // May be called from any thread, at once or later; the answer is written on the server's
    // thread. A reply after the client went away, a second reply, or one after the server is
    // gone does nothing.
    using Reply = std::function<void(const QJsonObject &answer)>;
    // Runs on the GUI thread; may answer at once or later (the code check runs off the GUI thread).
    using Handler = std::function<void(const QJsonObject &request, Reply reply)>;

    explicit ControlServer(Handler handler, QObject *parent = nullptr);
    ~ControlServer() override;  // removes the socket file it made

    // $XDG_RUNTIME_DIR/alarmpanel/control; empty when XDG_RUNTIME_DIR is unset.
    static QString defaultPath();
    // The socket address of path; false with the reason when the name does not fit one.
    static bool address(const QString &path, sockaddr_un *address, QString *error);

    // Makes the folder (0700, refusing a link or another user's folder) and the socket (0600); a
    // stale socket left by a crash is replaced, a socket a running panel answers on is not
    // (false, "another panel is running": two panels must not share one).
    bool listen(const QString &path, QString *error);

    // The connections open now (served, waiting for their answer or being answered).
    int connections() const { return int(open.size()); }

    // The time a client has for its whole request, 5 s; tests make it short.
    void setRequestTimeout(int ms) { requestTimeoutMs = ms; }

    static constexpr int MaxLine = 4096;  // bytes of a request line, without its line feed
    static constexpr int MaxConnections = 8;

private:
    struct Connection;
    struct Link;

    void acceptAll();
    void readFrom(uint64_t id);
    void takeLine(uint64_t id, Connection &c);
    void answer(uint64_t id, const QJsonObject &answer);
    void writeTo(uint64_t id);
    void drop(uint64_t id);
    bool allowed(int fd);
    void closeListener();

    Handler onRequest;
    std::shared_ptr<Link> link;
    int listenFd = -1;
    int lockFd = -1;  // the folder, locked while listening
    QSocketNotifier *acceptNotifier = nullptr;
    QString socketPath;  // the file this server made; empty when none
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    std::map<uint64_t, std::unique_ptr<Connection>> open;
    uint64_t nextId = 1;
    std::set<uid_t> refused;  // users whose refusal was logged
    int requestTimeoutMs = 5000;
};
