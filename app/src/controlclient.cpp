// SPDX-License-Identifier: MIT
#include "controlclient.h"

#include "controlserver.h"

#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A status answer is a few lines of text; anything much longer is no answer of a panel.
constexpr qsizetype MaxAnswer = 1 << 20;

// The steps divide at the first send. Before it, trying another path is harmless; after it, a
// second request could repeat an arm or disarm that the first panel has already carried out.
enum class Step {
    Answered,
    NoSocket,  // nothing sent: try the next path
    NotConnected,  // nothing sent, but the socket is there: say why unless another path answers
    Failed,  // the request went out: the outcome stands, no other panel is asked
};

// Waits until fd is ready for events, at most until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // The time left is worked out anew on each pass, so a signal that interrupts poll does not
        // restart the full wait. Past the deadline the value is negative, which poll takes as wait
        // forever; the clamp makes it 0, a single check.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(std::clamp<long long>(left, 0, INT_MAX)));
        if (n < 0 && errno == EINTR)
            continue;
        // A hangup or socket error also counts as ready; the send or recv that follows then
        // reports it.
        return n > 0;
    }
}

// Owns one descriptor and closes it on each return path of ask. Copying is deleted because two
// owners would close the same number twice; -1 from a failed socket call is held but not closed.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : fd(descriptor) { }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    const int fd;
};

Step ask(const QString &path, const QByteArray &line, Clock::time_point deadline, int timeoutMs,
         QJsonObject *answer, QString *error)
{
    sockaddr_un address{};
    if (!ControlServer::address(path, &address, error))
        return Step::NotConnected;
    // Non-blocking, so no call can outlast the deadline that waitFor keeps; close-on-exec, so a
    // started program does not inherit the connection.
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) {
        *error = QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return Step::NotConnected;
    }
    // A Unix socket connects at once or not at all.
    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Saved at once, since building the messages below may change errno. ECONNREFUSED counts
        // as no socket because a socket file can outlive the panel that listened on it.
        const int e = errno;
        if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR)
            return Step::NoSocket;
        if (e == EACCES || e == EPERM)
            *error = QStringLiteral("%1: permission denied (only the panel's user and root may "
                                    "use it)")
                         .arg(path);
        else if (e == EAGAIN)
            *error = QStringLiteral("%1: the panel is busy").arg(path);
        else
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
        return Step::NotConnected;
    }

    const QString late = QStringLiteral("no answer from the panel within %1 s")
                             .arg(QString::number(timeoutMs / 1000.0, 'g', 3));
    // send may take only part of the line, so the loop goes on from the first unsent byte. The
    // deadline is the same for sending and receiving.
    for (qsizetype sent = 0; sent < line.size();) {
        if (!waitFor(socket.fd, POLLOUT, deadline)) {
            *error = late;
            return Step::Failed;
        }
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the process before any message.
        const ssize_t n = ::send(socket.fd, line.constData() + sent, size_t(line.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0) {
            *error = QStringLiteral("the panel closed the connection without an answer");
            return Step::Failed;
        }
        sent += n;
    }

    QByteArray in;
    for (;;) {
        if (!waitFor(socket.fd, POLLIN, deadline)) {
            *error = late;
            return Step::Failed;
        }
        char buffer[4096];
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // End of stream or a hard error ends the reading, not the request: what has arrived is
        // still parsed, so an answer without a final newline is accepted.
        if (n <= 0)
            break;
        in.append(buffer, qsizetype(n));
        if (in.contains('\n'))
            break;
        // Tested after each read and only while no newline has come, so the buffer ends at most
        // 4096 bytes above the limit.
        if (in.size() > MaxAnswer) {
            *error = QStringLiteral("the panel's answer is too long");
            return Step::Failed;
        }
    }
    if (in.isEmpty()) {
        // What a refused user sees, and a panel that ran out of connections.
        *error = QStringLiteral("the panel closed the connection without an answer");
        return Step::Failed;
    }
    const qsizetype end = in.indexOf('\n');
    const QJsonDocument document = QJsonDocument::fromJson(end < 0 ? in : in.left(end));
    if (!document.isObject()) {
        *error = QStringLiteral("the panel's answer is not understood");
        return Step::Failed;
    }
    *answer = document.object();
    return Step::Answered;
}

}  // namespace

ControlOutcome controlRequest(const QStringList &paths, const QJsonObject &request,
                              QJsonObject *answer, QString *error, int timeoutMs)
{
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    // One deadline covers all paths together, so a longer list does not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QString firstProblem;
    QStringList tried;
    // The starting value lets an empty list, or one of empty paths only, end as NoPanel.
    Step step = Step::NoSocket;
    QJsonObject got;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        tried << path;
        QString why;
        step = ask(path, line, deadline, timeoutMs, &got, &why);
        if (step == Step::Answered || step == Step::Failed) {
            firstProblem = why;
            break;
        }
        // The first reason is kept, since the caller lists its preferred path first; a Failed step
        // above replaces it, because that request did go out.
        if (step == Step::NotConnected && firstProblem.isEmpty())
            firstProblem = why;
    }
    // The line may hold a code.
    line.fill('\0');
    if (step == Step::Answered) {
        if (answer)
            *answer = got;
        return ControlOutcome::Answered;
    }
    if (error)
        *error = !firstProblem.isEmpty()
                     ? firstProblem
                     : QStringLiteral("no panel is running (nobody listens on %1)")
                           .arg(tried.isEmpty() ? QStringLiteral("any control socket")
                                                : tried.join(QLatin1String(" or ")));
    // The kept reason decides, not the last step. If the first path gives permission denied and
    // the second does not exist, the result is Failed with the permission text, so runStatus does
    // not turn to the database.
    return firstProblem.isEmpty() ? ControlOutcome::NoPanel : ControlOutcome::Failed;
}

// The caller's own socket comes before the service's. When both are the same path it is listed
// once, so it is not asked twice or named twice in the error.
QStringList controlPaths()
{
    QStringList paths;
    const QString own = ControlServer::defaultPath();
    if (!own.isEmpty())
        paths << own;
    const QString service = QStringLiteral(ALARMPANEL_SERVICE_RUNTIME "/alarmpanel/control");
    if (!paths.contains(service))
        paths << service;
    return paths;
}
