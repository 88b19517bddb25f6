// SPDX-License-Identifier: MIT
#include "controlserver.h"

#include "logging.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long the handler has to answer, and the client to take the answer, once the request is in:
// longer than the client's own wait, so it is the client that gives up first.
constexpr int AnswerTimeoutMs = 30000;
// Refused users remembered for the log; beyond that a refusal is logged each time.
constexpr size_t MaxRefusedRemembered = 64;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The socket's folder: made 0700 when missing; a symbolic link, something else than a folder,
// or a folder of another user is refused (a link would make the panel listen elsewhere, another
// user's folder lets that user replace the socket). Empty when fine.
QString ownFolder(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("%1: folder cannot be made: %2").arg(folder, errnoText(errno));
    struct stat st { };
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(folder, errnoText(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1: a symbolic link, not used").arg(folder);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1: not a folder, not used").arg(folder);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1: owned by uid %2, not by this user; not used")
            .arg(folder)
            .arg(st.st_uid);
    // Our own folder opened up by hand: for this user alone again.
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return QStringLiteral("%1: cannot be made private: %2").arg(folder, errnoText(errno));
    return QString();
}

// Whether a panel listens on the socket: connecting succeeds, or its queue is full.
bool answers(const sockaddr_un &address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool listening =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ||
        errno == EAGAIN;
    ::close(fd);
    return listening;
}

}  // namespace

// The server as the replies see it: null once it is gone. Replies may come from any thread.
struct ControlServer::Link {
    std::mutex mutex;
    ControlServer *server = nullptr;
};

struct ControlServer::Connection {
    enum State {
        Reading,  // the request line
        Answering,  // the handler has it
        Writing,  // the answer
    };
    int fd = -1;
    State state = Reading;
    QByteArray in;  // the request line so far
    QByteArray out;  // the answer not yet written
    // Parented to the server and removed with deleteLater: drop() may run inside their signals.
    QSocketNotifier *readable = nullptr;
    QSocketNotifier *writable = nullptr;
    QTimer *deadline = nullptr;
};

ControlServer::ControlServer(Handler handler, QObject *parent)
    : QObject(parent), onRequest(std::move(handler)), link(std::make_shared<Link>())
{
    link->server = this;
}

ControlServer::~ControlServer()
{
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->server = nullptr;
    }
    while (!open.empty())
        drop(open.begin()->first);
    closeListener();
}

QString ControlServer::defaultPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QLatin1String("/alarmpanel/control");
}

bool ControlServer::address(const QString &path, sockaddr_un *address, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address->sun_path) {
        *error = QStringLiteral("%1: too long for a socket's name").arg(path);
        return false;
    }
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

bool ControlServer::listen(const QString &path, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (listenFd >= 0)
        return fail(QStringLiteral("already listening on %1").arg(socketPath));
    if (path.isEmpty())
        return fail(QStringLiteral("no runtime folder (XDG_RUNTIME_DIR is not set)"));
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    QString tooLong;
    if (!ControlServer::address(path, &address, &tooLong))
        return fail(tooLong);
    const QString folder = QFileInfo(path).absolutePath();
    const QString folderProblem = ownFolder(folder);
    if (!folderProblem.isEmpty())
        return fail(folderProblem);
    const QString running = QStringLiteral("another panel is running (it listens on %1)").arg(path);
    // Held while this server listens: of two panels started at one moment, one alone looks at
    // and replaces the socket. The kernel lets go of it when a panel dies.
    const int lock = ::open(QFile::encodeName(folder).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0)
        return fail(QStringLiteral("%1: %2").arg(folder, errnoText(errno)));
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return fail(running);
    }
    const auto unlockAndFail = [&](const QString &why) {
        ::close(lock);
        return fail(why);
    };

    // A socket left by a panel that crashed is replaced; one a panel answers on is not.
    struct stat st { };
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return unlockAndFail(QStringLiteral("%1: not a socket; not replaced").arg(path));
        if (st.st_uid != ::geteuid())
            return unlockAndFail(
                QStringLiteral("%1: owned by uid %2, not by this user; not replaced")
                    .arg(path)
                    .arg(st.st_uid));
        if (answers(address))
            return unlockAndFail(running);
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return unlockAndFail(QStringLiteral("%1: stale socket cannot be removed: %2")
                                     .arg(path, errnoText(errno)));
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return unlockAndFail(QStringLiteral("no socket: %1").arg(errnoText(errno)));
    // The file that bind() makes takes its mode from the socket: 0600 from its first moment,
    // whatever the umask.
    (void)::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EADDRINUSE)
            return unlockAndFail(running);
        return unlockAndFail(QStringLiteral("%1: cannot listen: %2").arg(path, errnoText(e)));
    }
    if (::chmod(name.constData(), 0600) != 0 || ::lstat(name.constData(), &st) != 0 ||
        ::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(name.constData());
        return unlockAndFail(QStringLiteral("%1: cannot listen: %2").arg(path, errnoText(e)));
    }
    lockFd = lock;
    listenFd = fd;
    socketPath = path;
    socketDevice = st.st_dev;
    socketInode = st.st_ino;
    acceptNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(acceptNotifier, &QSocketNotifier::activated, this, &ControlServer::acceptAll);
    return true;
}

void ControlServer::closeListener()
{
    if (listenFd < 0)
        return;
    delete acceptNotifier;
    acceptNotifier = nullptr;
    ::close(listenFd);
    listenFd = -1;
    // Only the file this server made: not one another panel put there since.
    const QByteArray name = QFile::encodeName(socketPath);
    struct stat st { };
    if (::lstat(name.constData(), &st) == 0 && st.st_dev == socketDevice &&
        st.st_ino == socketInode)
        ::unlink(name.constData());
    socketPath.clear();
    ::close(lockFd);
    lockFd = -1;
}

bool ControlServer::allowed(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return true;
    bool first = refused.count(peer.uid) == 0;
    if (first && refused.size() < MaxRefusedRemembered)
        refused.insert(peer.uid);
    if (first)
        qCWarning(logAlarm,
                  "control connection of uid %u refused (only the panel's user and root may use "
                  "%s)",
                  unsigned(peer.uid), qPrintable(socketPath));
    return false;
}

void ControlServer::acceptAll()
{
    // A bounded batch: the notifier fires again for the rest.
    for (int i = 0; i < 32; ++i) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the waiting client would wake the notifier at
                // once again; look again a moment later.
                acceptNotifier->setEnabled(false);
                QTimer::singleShot(200, this, [this] {
                    if (acceptNotifier)
                        acceptNotifier->setEnabled(true);
                });
            }
            return;
        }
        if (!allowed(fd) || open.size() >= size_t(MaxConnections)) {
            ::close(fd);
            continue;
        }
        const uint64_t id = nextId++;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->readable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(c->readable, &QSocketNotifier::activated, this, [this, id] { readFrom(id); });
        c->writable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        c->writable->setEnabled(false);
        connect(c->writable, &QSocketNotifier::activated, this, [this, id] { writeTo(id); });
        c->deadline = new QTimer(this);
        c->deadline->setSingleShot(true);
        connect(c->deadline, &QTimer::timeout, this, [this, id] { drop(id); });
        c->deadline->start(requestTimeoutMs);
        open.emplace(id, std::move(c));
    }
}

void ControlServer::readFrom(uint64_t id)
{
    const auto it = open.find(id);
    if (it == open.end())
        return;
    Connection &c = *it->second;
    // At most one byte past the longest line is ever held.
    while (c.state == Connection::Reading) {
        char buffer[1024];
        const size_t room = std::min(sizeof buffer, size_t(MaxLine + 1 - c.in.size()));
        const ssize_t n = ::recv(c.fd, buffer, room, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // Gone, or its end shut after a request without a line feed.
            if (n == 0 && !c.in.isEmpty())
                takeLine(id, c);
            else
                drop(id);
            return;
        }
        const qsizetype from = c.in.size();
        c.in.append(buffer, qsizetype(n));
        const qsizetype end = c.in.indexOf('\n', from);
        if (end >= 0) {
            c.in.truncate(end);
            takeLine(id, c);
            return;
        }
        if (c.in.size() > MaxLine) {
            drop(id);
            return;
        }
    }
}

void ControlServer::takeLine(uint64_t id, Connection &c)
{
    c.state = Connection::Answering;
    c.readable->setEnabled(false);  // nothing more is read: the answer ends the connection
    c.deadline->start(AnswerTimeoutMs);
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(c.in, &parsed);
    // The line may hold a code: not kept a moment longer than needed.
    c.in.fill('\0');
    c.in.clear();
    if (parsed.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QLatin1String("cmd")).isString()) {
        answer(id, QJsonObject{{QStringLiteral("error"), QStringLiteral("bad request")}});
        return;
    }
    std::shared_ptr<Link> to = link;
    // The handler may answer at once, which ends the connection: c is not used after this.
    onRequest(document.object(), [to, id](const QJsonObject &answer) {
        std::lock_guard<std::mutex> lock(to->mutex);
        ControlServer *server = to->server;
        if (!server)
            return;
        if (QThread::currentThread() == server->thread())
            server->answer(id, answer);
        else
            QMetaObject::invokeMethod(
                server, [server, id, answer] { server->answer(id, answer); }, Qt::QueuedConnection);
    });
}

void ControlServer::answer(uint64_t id, const QJsonObject &answer)
{
    const auto it = open.find(id);
    if (it == open.end() || it->second->state != Connection::Answering)
        return;
    Connection &c = *it->second;
    c.state = Connection::Writing;
    c.out = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
    writeTo(id);
}

void ControlServer::writeTo(uint64_t id)
{
    const auto it = open.find(id);
    if (it == open.end())
        return;
    Connection &c = *it->second;
    while (!c.out.isEmpty()) {
        const ssize_t n =
            ::send(c.fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.writable->setEnabled(true);
            return;
        }
        if (n < 0) {  // the client went away
            drop(id);
            return;
        }
        c.out.remove(0, qsizetype(n));
    }
    drop(id);
}

void ControlServer::drop(uint64_t id)
{
    const auto it = open.find(id);
    if (it == open.end())
        return;
    const std::unique_ptr<Connection> c = std::move(it->second);
    open.erase(it);
    for (QObject *object :
         {static_cast<QObject *>(c->readable), static_cast<QObject *>(c->writable),
          static_cast<QObject *>(c->deadline)})
        object->deleteLater();
    c->readable->setEnabled(false);
    c->writable->setEnabled(false);
    c->deadline->stop();
    ::close(c->fd);
}
