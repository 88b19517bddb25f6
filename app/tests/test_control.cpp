// SPDX-License-Identifier: MIT
// The control socket with a real event loop and real Unix sockets in a runtime folder of the
// test's own: requests answered at once and later, clients that leave, misbehave or come too
// many, stale and live sockets, the file modes, a peer of another user, and the command-line
// side (--status, --arm, --disarm) against a panel and without one.
#include "controlcli.h"
#include "controlclient.h"
#include "controlserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Bound = 5000;  // ms: every wait of these tests

// Text that is not a JSON object gives an empty object and no error, so a slip in a literal shows
// up only as a failed comparison.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Copies at most one byte less than sun_path holds. The address starts zeroed, so the name always
// ends with a NUL.
sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(),
                std::min(size_t(name.size()), sizeof address.sun_path - 1));
    return address;
}

// The mode of the entry itself, not of a link's target, without the file type bits. An entry that
// cannot be read gives 0, which equals none of the modes the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A client on a plain socket that sends what the test says, for the cases the real client never
// makes.
class RawClient
{
public:
    // Server and client share one thread here, so nothing may block. A Unix stream connect
    // succeeds as soon as the listener's queue takes it, before the server accepts; connected
    // therefore does not mean that the server has seen the client.
    explicit RawClient(const QString &path)
        : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = addressOf(path);
        connected =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // The server may have closed already. MSG_NOSIGNAL turns that into a failed send instead of a
    // SIGPIPE that would end the test program. A send that took only part of the bytes counts as
    // failed too.
    bool send(const QByteArray &bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
               ssize_t(bytes.size());
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        // Lets a test close early: the destructor's second call then finds nothing to do and
        // cannot close a number that another file has received since.
        fd = -1;
    }
    // Serves the event loop until the panel closes the connection; what it wrote, or nothing when
    // it kept the connection open for ms.
    std::optional<QByteArray> answer(int ms = Bound)
    {
        // Three results to tell apart: no value when the connection is still open after ms, an
        // empty array when it was closed without an answer, and otherwise the bytes that came
        // before the close.
        QByteArray got;
        bool closed = false;
        (void)QTest::qWaitFor(
            [&] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        got.append(buffer, qsizetype(n));
                        continue;
                    }
                    // Zero bytes is an orderly end. An error other than "nothing to read yet"
                    // counts as closed as well, for instance a reset, which a client can get when
                    // the server closes with some of its bytes unread.
                    closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    return closed;
                }
            },
            ms);
        if (!closed)
            return std::nullopt;
        return got;
    }

    int fd;
    bool connected = false;
};

// controlRequest() on a thread of its own while the test's event loop serves the panel.
class AsyncRequest
{
public:
    // controlRequest() blocks until it has an answer, so on the test's own thread it would keep
    // the server from ever giving one. The arguments are captured by value because the thread
    // outlives this constructor's parameters.
    AsyncRequest(const QStringList &paths, const QJsonObject &request)
        : thread([this, paths, request] {
              outcome = controlRequest(paths, request, &answer, &error, Bound);
              done = true;
          })
    { }
    // Waits for the request to end, which its own limit of Bound ensures even when the test has
    // stopped serving the event loop.
    ~AsyncRequest() { thread.join(); }
    AsyncRequest(const AsyncRequest &) = delete;
    AsyncRequest &operator=(const AsyncRequest &) = delete;

    bool finish()
    {
        // Allows 2 s more than the request's own limit, so a request that times out still ends
        // with an outcome to check. Read outcome, answer and error only after this has returned
        // true: setting done is the thread's last step.
        return QTest::qWaitFor([this] { return done.load(); }, Bound + 2000);
    }

    ControlOutcome outcome = ControlOutcome::Failed;
    QJsonObject answer;
    QString error;

private:
    std::atomic<bool> done{false};
    // Declared last on purpose: members are initialised in this order, so done and the result
    // fields exist before the thread starts to write them.
    std::thread thread;
};

// Runs f on a thread of its own while the event loop serves the panel; its result.
int whileServing(const std::function<int()> &f)
{
    // The thread uses these locals by reference, so it must be joined on each way out. That is why
    // the wait below is an EXPECT, which carries on to join(), and not an ASSERT. The result is
    // read after the join; -1 is what stays if f never set it.
    std::atomic<bool> done{false};
    int result = -1;
    std::thread thread([&] {
        result = f();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 15000));
    thread.join();
    return result;
}

// What a FILE* received.
class Captured
{
public:
    // The stream grows its own buffer and stores address and length in the two members when it is
    // flushed or closed.
    Captured() : file(open_memstream(&buffer, &size)) { }
    ~Captured()
    {
        std::fclose(file);
        // Only after fclose(), which may still move the buffer; freeing it is the caller's task
        // with open_memstream().
        std::free(buffer);
    }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    QString text()
    {
        // Without the flush, buffer and size may lag behind what was written. Nothing is consumed,
        // so a second call gives the whole text again.
        std::fflush(file);
        return QString::fromUtf8(buffer, qsizetype(size));
    }
    std::FILE *file;

private:
    char *buffer = nullptr;
    size_t size = 0;
};

// The panel's log lines while the object lives.
class CapturedLog
{
public:
    // The message handler belongs to the whole process and is a plain function without an object.
    // The lines are therefore kept in a static list, and only one such object should live at a
    // time.
    CapturedLog() { previous = qInstallMessageHandler(&CapturedLog::handle); }
    ~CapturedLog()
    {
        qInstallMessageHandler(previous);
        // The list outlives the object, so it is emptied here for the next one.
        lines().clear();
    }
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Keeps warnings as "category: message". Messages of other types are dropped while the
        // object lives, not passed on to the previous handler.
        if (type == QtWarningMsg)
            lines() << QLatin1String(context.category) + QLatin1String(": ") + message;
    }
    QtMessageHandler previous = nullptr;
};

// A runtime folder of the test's own for XDG_RUNTIME_DIR.
class ControlTest : public ::testing::Test
{
protected:
    // qgetenv() gives an empty value both for an unset variable and for an empty one, so had
    // remembers which it was and the destructor can put back exactly that. The variable must be
    // set before a test asks for defaultPath() or controlPaths().
    ControlTest()
        : had(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")), previous(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    ~ControlTest() override
    {
        if (had)
            qputenv("XDG_RUNTIME_DIR", previous);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    QString path() const { return runtime.path() + QLatin1String("/alarmpanel/control"); }
    QString folder() const { return runtime.path() + QLatin1String("/alarmpanel"); }

    QTemporaryDir runtime;

private:
    bool had;
    QByteArray previous;
};

TEST_F(ControlTest, AnswersAtOnceAndLaterFromAnotherThread)
{
    QJsonObject asked;
    ControlServer::Reply later;
    // Answers status within the call and keeps the reply of any other command, to be used after
    // the handler has returned.
    ControlServer server([&](const QJsonObject &request, ControlServer::Reply reply) {
        asked = request;
        if (request.value(QLatin1String("cmd")) == QLatin1String("status"))
            reply(object(R"({"state":"disarmed"})"));
        else
            later = std::move(reply);
    });
    QString error;
    ASSERT_EQ(ControlServer::defaultPath(), path());
    ASSERT_TRUE(server.listen(ControlServer::defaultPath(), &error)) << error.toStdString();

    // The first path has no panel: the next one is asked.
    const QStringList paths{runtime.path() + QLatin1String("/none/control"), path()};
    {
        AsyncRequest status(paths, object(R"({"cmd":"status"})"));
        ASSERT_TRUE(status.finish());
        EXPECT_EQ(status.outcome, ControlOutcome::Answered) << status.error.toStdString();
        EXPECT_EQ(status.answer, object(R"({"state":"disarmed"})"));
    }
    {
        AsyncRequest arm(paths, object(R"({"cmd":"arm","mode":"away","code":"1234"})"));
        // The handler runs while this wait serves the event loop. Once later is set the request
        // has arrived, and the client's thread is still blocked waiting for its answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(later); }, Bound));
        EXPECT_EQ(asked, object(R"({"cmd":"arm","mode":"away","code":"1234"})"));
        // The code check answers from a thread of its own.
        std::thread checker([&later] { later(object(R"({"result":"done","state":"arming"})")); });
        checker.join();
        ASSERT_TRUE(arm.finish());
        EXPECT_EQ(arm.outcome, ControlOutcome::Answered) << arm.error.toStdString();
        EXPECT_EQ(arm.answer, object(R"({"result":"done","state":"arming"})"));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connections() == 0; }, Bound));
}

TEST_F(ControlTest, AReplyAfterTheClientLeftASecondReplyOrOneAfterTheServerDoesNothing)
{
    // Declared before the server so that it outlives it: the reply is called once more after the
    // server is gone.
    ControlServer::Reply kept;
    int asked = 0;
    auto server =
        std::make_unique<ControlServer>([&](const QJsonObject &, ControlServer::Reply reply) {
            if (++asked == 1)
                kept = std::move(reply);
            else
                reply(object(R"({"state":"disarmed"})"));
        });
    ASSERT_TRUE(server->listen(path(), nullptr));

    RawClient leaving(path());
    ASSERT_TRUE(leaving.connected);
    ASSERT_TRUE(leaving.send(R"({"cmd":"status"})"
                             "\n"));
    // The client may leave only after its request has reached the handler; otherwise there would
    // be no reply to call late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(kept); }, Bound));
    leaving.close();
    // The first call finds its client gone, the second comes on a reply already used. Neither may
    // disturb the server, which the next client then checks.
    kept(object(R"({"state":"disarmed"})"));
    kept(object(R"({"state":"triggered"})"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connections() == 0; }, Bound));

    // The server still serves the next client.
    RawClient next(path());
    ASSERT_TRUE(next.send(R"({"cmd":"status"})"
                          "\n"));
    EXPECT_EQ(next.answer(), QByteArray(R"({"state":"disarmed"})"
                                        "\n"));

    // A reply kept past the server's end.
    server.reset();
    kept(object(R"({"state":"disarmed"})"));
    EXPECT_FALSE(QFile::exists(path()));  // the server removed its socket
}

TEST_F(ControlTest, BadRequestsAreAnsweredOrClosed)
{
    int handled = 0;
    ControlServer server([&](const QJsonObject &, ControlServer::Reply reply) {
        ++handled;
        reply(object(R"({"state":"disarmed"})"));
    });
    ASSERT_TRUE(server.listen(path(), nullptr));

    // The longest line the server takes: a request padded to 4096 bytes.
    QByteArray longest = R"({"cmd":"status")";
    // The opening part has 15 bytes, so 4096 - 15 - 1 = 4080 spaces and the closing brace make
    // exactly 4096. The line feed comes on top and does not count towards the limit.
    longest += QByteArray(ControlServer::MaxLine - longest.size() - 1, ' ') + "}\n";
    const struct {
        const char *name;
        QByteArray sent;
        QByteArray answer;  // empty: closed without one
        int handled;
    } cases[] = {
        {"longest line", longest,
         R"({"state":"disarmed"})"
         "\n",
         1},
        {"a byte too long", QByteArray(ControlServer::MaxLine + 1, ' '), "", 0},
        {"far too long", QByteArray(100000, '{'), "", 0},
        {"not JSON", "status\n",
         R"({"error":"bad request"})"
         "\n",
         0},
        {"not an object", "[1,2]\n",
         R"({"error":"bad request"})"
         "\n",
         0},
        {"no cmd",
         R"({"code":"1234"})"
         "\n",
         R"({"error":"bad request"})"
         "\n",
         0},
        {"no line feed, end shut", R"({"cmd":"status"})",
         R"({"state":"disarmed"})"
         "\n",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler counts into this variable for all the cases, so it has to start again at 0
        // for each one.
        handled = 0;
        RawClient client(path());
        ASSERT_TRUE(client.connected);
        client.send(c.sent);  // may fail part way: the server closes after 4097 bytes
        // Shuts only the sending side, so the answer can still be read. The server sees the end of
        // the input, which for the last case completes a request that has no line feed.
        if (!c.sent.endsWith('\n'))
            ::shutdown(client.fd, SHUT_WR);
        // An empty expected answer still demands a close: a connection left open gives no value,
        // which does not equal an empty array.
        EXPECT_EQ(client.answer(), c.answer);
        EXPECT_EQ(handled, c.handled);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connections() == 0; }, Bound));
}

TEST_F(ControlTest, SilentAndTricklingClientsAreClosedAtTheRequestsTimeOut)
{
    int handled = 0;
    ControlServer server([&](const QJsonObject &, ControlServer::Reply reply) {
        ++handled;
        reply(object(R"({"state":"disarmed"})"));
    });
    // Short enough for the test, yet several times the 50 ms between the trickled bytes. If each
    // byte started the time anew, it would never run out and the request would be answered.
    server.setRequestTimeout(300);
    ASSERT_TRUE(server.listen(path(), nullptr));

    RawClient silent(path());
    EXPECT_EQ(silent.answer(), QByteArray());

    // One byte every 50 ms: the request would be whole after 800 ms.
    RawClient trickling(path());
    const QByteArray request = R"({"cmd":"status"})"
                               "\n";
    int next = 0;
    QTimer trickle;
    // The timer fires on the event loop that answer() serves below, so the bytes go out while the
    // test waits for the close.
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        if (next < request.size())
            trickling.send(request.mid(next++, 1));
    });
    trickle.start(50);
    EXPECT_EQ(trickling.answer(), QByteArray());
    // Some bytes were still unsent at the close: about 300 / 50 = 6 had gone out, so the limit
    // holds for the whole request.
    EXPECT_LT(next, request.size());
    EXPECT_EQ(handled, 0);
}

TEST_F(ControlTest, ANinthConnectionIsClosedAtOnce)
{
    ControlServer server([](const QJsonObject &, ControlServer::Reply reply) {
        reply(object(R"({"state":"disarmed"})"));
    });
    ASSERT_TRUE(server.listen(path(), nullptr));
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < ControlServer::MaxConnections; ++i)
        silent.push_back(std::make_unique<RawClient>(path()));
    // Connecting succeeds before the server accepts, so the test waits until the server itself
    // counts them all. Only then is the next client surely the one too many.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.connections() == ControlServer::MaxConnections; }, Bound));

    // Closed long before the silent ones' 5 s are up.
    RawClient ninth(path());
    ASSERT_TRUE(ninth.connected);
    EXPECT_EQ(ninth.answer(2000), QByteArray());
    EXPECT_EQ(server.connections(), ControlServer::MaxConnections);

    // Destroying the last client closes its socket. The server must notice that before the next
    // client comes, or that one would be turned away as well.
    silent.pop_back();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.connections() == ControlServer::MaxConnections - 1; }, Bound));
    RawClient served(path());
    ASSERT_TRUE(served.send(R"({"cmd":"status"})"
                            "\n"));
    EXPECT_EQ(served.answer(), QByteArray(R"({"state":"disarmed"})"
                                          "\n"));
}

TEST_F(ControlTest, AStaleSocketIsReplacedALiveOneIsNotAndTheModesArePrivate)
{
    const auto answering = [](const QJsonObject &, ControlServer::Reply reply) {
        reply(object(R"({"state":"disarmed"})"));
    };
    QString error;
    // A folder of ours left open, and a socket that a program listens on.
    ASSERT_EQ(::mkdir(QFile::encodeName(folder()).constData(), 0755), 0);
    // A plain listening socket plays the other program. Its queue takes a connection although
    // nobody ever accepts it, which is enough for it to count as live.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    auto first = std::make_unique<ControlServer>(answering);
    EXPECT_FALSE(first->listen(path(), &error));
    EXPECT_EQ(error, QStringLiteral("another panel is running (it listens on %1)").arg(path()));
    // Then that program crashed: its socket is stale.
    ::close(fd);
    // Closing a bound Unix socket does not remove its file. The name stays with nobody listening,
    // which is how a crash leaves it.
    ASSERT_TRUE(QFile::exists(path()));

    // The umask belongs to the whole process, so it is put back before the ASSERT that could leave
    // the test. With a mask of 0 nothing is taken off the modes: 0700 and 0600 must come from the
    // server, and the folder made with 0755 above has to be tightened.
    const mode_t mask = ::umask(0);  // the modes do not depend on it
    const bool listening = first->listen(path(), &error);
    ::umask(mask);
    ASSERT_TRUE(listening) << error.toStdString();
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(path()), 0600u);

    ControlServer second(answering);
    EXPECT_FALSE(second.listen(path(), &error));
    EXPECT_EQ(error, QStringLiteral("another panel is running (it listens on %1)").arg(path()));
    {
        // The refused second server must not have removed or replaced the socket of the first,
        // which still answers here.
        AsyncRequest status({path()}, object(R"({"cmd":"status"})"));
        ASSERT_TRUE(status.finish());
        EXPECT_EQ(status.outcome, ControlOutcome::Answered);
    }

    first.reset();
    EXPECT_FALSE(QFile::exists(path()));
    QJsonObject answer;
    // Can run on the test's own thread, since with the socket gone there is no server whose answer
    // it would have to wait for.
    EXPECT_EQ(controlRequest({path()}, object(R"({"cmd":"status"})"), &answer, &error),
              ControlOutcome::NoPanel);
    // The same object that was refused before can listen now, so a failed listen() leaves it fit
    // for another try.
    EXPECT_TRUE(second.listen(path(), &error)) << error.toStdString();
}

TEST_F(ControlTest, ForeignPlacesAreRefused)
{
    const auto nothing = [](const QJsonObject &, ControlServer::Reply) {};
    QTemporaryDir elsewhere;
    const QByteArray folderName = QFile::encodeName(folder());
    const struct {
        const char *name;
        std::function<bool()> prepare;
        const char *error;  // the end of the error
        bool needsRoot;  // chown
    } cases[] = {
        {"folder is a link",
         [&] {
             return ::symlink(QFile::encodeName(elsewhere.path()).constData(),
                              folderName.constData()) == 0;
         },
         ": a symbolic link, not used", false},
        {"socket is a file",
         [&] {
             QFile file(path());
             return ::mkdir(folderName.constData(), 0700) == 0 && file.open(QIODevice::WriteOnly);
         },
         ": not a socket; not replaced", false},
        {"folder of another user",
         [&] {
             return ::mkdir(folderName.constData(), 0700) == 0 &&
                    ::chown(folderName.constData(), 65534, 65534) == 0;
         },
         ": owned by uid 65534, not by this user; not used", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a folder to another user, so without root this case is passed over
        // and the others still run.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // The link has to go first: remove() deletes the link itself, while removeRecursively() on
        // it would work in the folder it points to. On a real folder remove() does nothing and the
        // next line clears it.
        QFile::remove(folder());  // the link
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(c.prepare());
        ControlServer server(nothing);
        QString error;
        EXPECT_FALSE(server.listen(path(), &error));
        EXPECT_TRUE(error.endsWith(QLatin1String(c.error))) << error.toStdString();
        // Left as it was: nothing made in the link's target, the file still there.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
        if (QLatin1String(c.name) == QLatin1String("socket is a file")) {
            EXPECT_TRUE(QFileInfo(path()).isFile());
        }
    }
}

TEST_F(ControlTest, PathsFollowTheRuntimeFolder)
{
    const QString service = QStringLiteral(ALARMPANEL_SERVICE_RUNTIME "/alarmpanel/control");
    // The order is the order of asking: the user's own panel first, then the one that runs as a
    // service.
    EXPECT_EQ(controlPaths(), QStringList({path(), service}));
    // The fixture's destructor puts the variable back. Without it the server has no default path,
    // the client asks the service alone, and listening on the empty path is refused with a reason.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ControlServer::defaultPath(), QString());
    EXPECT_EQ(controlPaths(), QStringList({service}));
    ControlServer server([](const QJsonObject &, ControlServer::Reply) {});
    QString error;
    EXPECT_FALSE(server.listen(ControlServer::defaultPath(), &error));
    EXPECT_EQ(error, QStringLiteral("no runtime folder (XDG_RUNTIME_DIR is not set)"));
}

// A client run as nobody in a forked child: 0 when the panel closed without an answer, 1 when it
// answered, 2 when it said nothing within the bound, 3 when it could not connect.
pid_t connectAsNobody(const QString &path)
{
    // Built before the fork because it allocates memory. In the child of a program with threads a
    // lock may be held by a thread that no longer exists there.
    const sockaddr_un address = addressOf(path);
    // The parent leaves at the next check, also with -1 when the fork failed, which the caller
    // tests. The child gives up its groups first and its user last, as it could not change groups
    // any more afterwards. It ends with _exit(), so that it does not flush or destroy the parent's
    // copied objects.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only system calls from here on: the test has threads.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        ::_exit(3);
    static const char request[] = "{\"cmd\":\"status\"}\n";
    (void)::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    // A closed connection makes the socket readable too, so poll() returns for an answer and for a
    // close alike. Reading one byte tells them apart: 1 for an answer, 0 or an error for a close.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, Bound) != 1)
        ::_exit(2);
    char byte;
    ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
}

TEST_F(ControlTest, APeerOfAnotherUserIsRefusedAndLoggedOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a client of another user needs root";
    int handled = 0;
    ControlServer server([&](const QJsonObject &, ControlServer::Reply reply) {
        ++handled;
        reply(object(R"({"state":"disarmed"})"));
    });
    ASSERT_TRUE(server.listen(path(), nullptr));
    // The file modes keep nobody out already; opened here so that the user check is what shows.
    for (const QString &open : {runtime.path(), folder()})
        ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0711), 0);
    // On Linux connecting to a Unix socket needs write permission on it, and the folders above it
    // must let others pass through.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0666), 0);

    CapturedLog log;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const pid_t child = connectAsNobody(path());
        ASSERT_GT(child, 0);
        int status = -1;
        // Polls for the child's end instead of blocking, because the server has to run on this
        // thread for the child to be turned away. The limit is longer than the child's own wait,
        // so a silent server shows as exit status 2.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                    Bound + 2000));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);  // closed without an answer
    }
    EXPECT_EQ(handled, 0);
    // Two refused connections but a single line: the second from the same uid is not logged again.
    EXPECT_EQ(CapturedLog::lines(),
              QStringList{QStringLiteral("alarmpanel.alarm: control connection of uid 65534 "
                                         "refused (only the panel's user and root may use %1)")
                              .arg(path())});

    AsyncRequest own({path()}, object(R"({"cmd":"status"})"));
    ASSERT_TRUE(own.finish());
    EXPECT_EQ(own.outcome, ControlOutcome::Answered);
    EXPECT_EQ(handled, 1);
}

TEST_F(ControlTest, StatusFromThePanelOrElseFromItsDatabase)
{
    const QJsonObject recorded =
        object(R"({"state":"armed_home","since":"2027-01-03T21:03:05+01:00"})");
    const auto fromDatabase = [&](QJsonObject *status, QString *) {
        *status = recorded;
        return true;
    };
    {
        Captured out, err;
        // No server listens yet, so the call can run on this thread. The state comes from the
        // callback, and a second line tells that the panel is not running.
        EXPECT_EQ(runStatus({path()}, false, fromDatabase, out.file, err.file), 0);
        EXPECT_EQ(out.text(),
                  QStringLiteral("state: armed_home (since 2027-01-03T21:03:05+01:00)\n"
                                 "panel: not running (the state its database holds)\n"));
        EXPECT_EQ(err.text(), QString());
    }
    {
        Captured out, err;
        // Neither panel nor database: nothing goes to the output even though JSON was asked for,
        // and the callback's reason ends the error line.
        EXPECT_EQ(runStatus(
                      {path()}, true,
                      [](QJsonObject *, QString *why) {
                          *why = QStringLiteral("its database cannot be read");
                          return false;
                      },
                      out.file, err.file),
                  1);
        EXPECT_EQ(out.text(), QString());
        EXPECT_EQ(err.text(),
                  QStringLiteral("alarmpanel: no panel is running, and its database cannot be "
                                 "read\n"));
    }

    // The second alarm carries an escape character. The plain output must print it as the text
    // \x1B, so that a panel's answer cannot send control sequences to the terminal.
    const QJsonObject full = object(R"({"state":"armed_away","since":"2027-01-03T21:03:05+01:00",
        "user":"Anna","via":"keypad","countdown":30,"gateway":"connected","sms":"ready",
        "sensors":"2 sensors, all clear","alarms":["gas","presence\u001b[2J"]})");
    QJsonObject answered = full;
    // Answers with whatever answered holds when the request comes. The loop below sets it before
    // each call, while no request is under way.
    ControlServer server([&](const QJsonObject &, ControlServer::Reply reply) { reply(answered); });
    ASSERT_TRUE(server.listen(path(), nullptr));
    const struct {
        const char *name;
        QJsonObject status;
        bool json;
        int exit;
        const char *out;
        const char *err;
    } cases[] = {
        {"plain", full, false, 0,
         "state: armed_away (since 2027-01-03T21:03:05+01:00, by Anna via keypad)\n"
         "countdown: 30 s\n"
         "gateway: connected\n"
         "sms: ready\n"
         "sensors: 2 sensors, all clear\n"
         "alarms: gas, presence\\x1B[2J\n",
         ""},
        {"json", full, true, 0, "", ""},
        {"via only, no alarms", object(R"({"state":"disarmed","via":"sms","alarms":[]})"), false, 0,
         "state: disarmed (via sms)\nalarms: none\n", ""},
        {"an error", object(R"({"error":"bad request"})"), false, 1, "",
         "alarmpanel: bad request\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answered = c.status;
        Captured out, err;
        // runStatus() blocks for the answer, so it runs on another thread while this one serves
        // the panel.
        EXPECT_EQ(whileServing([&] {
                      return runStatus({path()}, c.json, fromDatabase, out.file, err.file);
                  }),
                  c.exit);
        // With JSON the whole answer is expected as one compact line, and the out column of that
        // case stays unused.
        const QString expected =
            c.json ? QString::fromUtf8(QJsonDocument(c.status).toJson(QJsonDocument::Compact)) +
                         QLatin1Char('\n')
                   : QString::fromUtf8(c.out);
        EXPECT_EQ(out.text(), expected);
        EXPECT_EQ(err.text(), QString::fromUtf8(c.err));
    }
}

TEST_F(ControlTest, ArmCommandsExitByTheResult)
{
    QJsonObject asked;
    QJsonObject answered;
    auto server = std::make_unique<ControlServer>(
        [&](const QJsonObject &request, ControlServer::Reply reply) {
            asked = request;
            reply(answered);
        });
    ASSERT_TRUE(server->listen(path(), nullptr));
    // A result of "done" exits with 0 and writes to the output; the other results exit with 1 and
    // write to the error stream. The message is printed where there is one. Without it the line
    // falls back to the state after "done", as in "state: armed_home", or to the result itself, as
    // in "no users".
    const struct {
        const char *cmd;
        const char *mode;
        const char *answer;
        int exit;
        const char *out;
        const char *err;
    } cases[] = {
        {"arm", "away", R"({"result":"done","state":"arming","message":"arming: away in 30 s"})", 0,
         "arming: away in 30 s\n", ""},
        {"arm", "home", R"({"result":"done","state":"armed_home"})", 0, "state: armed_home\n", ""},
        {"disarm", "", R"({"result":"wrong code","state":"armed_away","message":"wrong code"})", 1,
         "", "alarmpanel: wrong code\n"},
        {"disarm", "",
         R"({"result":"locked","state":"armed_away","message":"locked for 60 s after 5 wrong codes"})",
         1, "", "alarmpanel: locked for 60 s after 5 wrong codes\n"},
        {"arm", "away",
         R"({"result":"not allowed","state":"disarmed","message":"this user may not arm"})", 1, "",
         "alarmpanel: this user may not arm\n"},
        {"arm", "away", R"({"result":"no users","state":"disarmed"})", 1, "",
         "alarmpanel: no users\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.answer);
        answered = object(c.answer);
        Captured out, err;
        EXPECT_EQ(whileServing([&] {
                      return runArmCommand({path()}, QLatin1String(c.cmd), QLatin1String(c.mode),
                                           "1234", out.file, err.file);
                  }),
                  c.exit);
        EXPECT_EQ(out.text(), QString::fromUtf8(c.out));
        EXPECT_EQ(err.text(), QString::fromUtf8(c.err));
        QJsonObject expected{{QStringLiteral("cmd"), QLatin1String(c.cmd)},
                             {QStringLiteral("code"), QStringLiteral("1234")}};
        // The mode belongs to arm only: a disarm request has to come without the key, not with an
        // empty one.
        if (QLatin1String(c.cmd) == QLatin1String("arm"))
            expected.insert(QStringLiteral("mode"), QLatin1String(c.mode));
        EXPECT_EQ(asked, expected);
    }

    server.reset();
    Captured out, err;
    // Unlike the status command there is no database to fall back on: without a panel the command
    // fails with exit code 1. It can run on this thread, as nothing has to be served.
    EXPECT_EQ(
        runArmCommand({path()}, QStringLiteral("disarm"), QString(), "1234", out.file, err.file),
        1);
    EXPECT_EQ(out.text(), QString());
    EXPECT_EQ(err.text(), QStringLiteral("alarmpanel: no panel is running\n"));
}

}  // namespace
