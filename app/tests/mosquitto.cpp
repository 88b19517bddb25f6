// SPDX-License-Identifier: MIT
#include "mosquitto.h"

#include <loopback/loopback.h>

#include <QFile>
#include <QTest>

#include <cstdio>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A port that nothing holds on `host` now (the kernel's pick).
int freePort(const QString &host)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
    socklen_t len = sizeof a;
    int port = 0;
    // The port in the address is still 0, which asks the kernel to choose one; getsockname then
    // reads it back. If either call fails the result stays 0, which start() treats as failure.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Runs a tool to its end and accepts nothing but exit code 0. Output and errors share one log,
// truncated at each start, so it holds the last command's text. A tool still running after 30 s
// counts as failed and is killed when p goes out of scope.
bool run(const std::string &program, const std::vector<std::string> &args, const QString &log)
{
    ChildProcess p;
    const std::string file = log.toStdString();
    return p.start(program, args, {}, file, file) && p.wait(30s) && p.exited() && p.exitCode() == 0;
}

std::vector<std::string> strings(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

}  // namespace

Mosquitto::~Mosquitto()
{
    // Runs before the members are destroyed, so the broker ends while its temporary folder still
    // exists.
    stop();
}

bool Mosquitto::start(const Options &options_)
{
    // Options, address and port are set first because the configuration, the certificate and
    // clientArgs() are all built from them.
    options = options_;
    address = QString::fromStdString(loopback::random_loopback_host());
    portNumber = freePort(address);
    if (!dir.isValid() || portNumber == 0)
        return false;
    // Run as root, the broker would become user "mosquitto", who cannot read this folder.
    const passwd *me = ::getpwuid(::geteuid());
    QByteArray conf = QStringLiteral("listener %1 %2\npersistence false\nuser %3\n")
                          .arg(portNumber)
                          .arg(address, QString::fromLocal8Bit(me ? me->pw_name : "root"))
                          .toUtf8();
    if (options.tls) {
        if (!makeTls())
            return false;
        conf += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                    .arg(caFile(), dir.filePath(QStringLiteral("server.crt")),
                         dir.filePath(QStringLiteral("server.key")))
                    .toUtf8();
    }
    if (options.users.empty()) {
        conf += "allow_anonymous true\n";
    } else {
        const QString passwords = dir.filePath(QStringLiteral("passwords"));
        // Without its create option, mosquitto_passwd updates an existing file, so an empty one is
        // made first; the temporary QFile closes it at the end of the statement. Each run below
        // then adds one user.
        QFile(passwords).open(QIODevice::WriteOnly);
        for (const auto &u : options.users) {
            if (!run("/usr/bin/mosquitto_passwd",
                     {"-b", passwords.toStdString(), u.first.toStdString(), u.second.toStdString()},
                     dir.filePath(QStringLiteral("passwd.log"))))
                return false;
        }
        // Each panel reads and writes its own topics and its discovery; "watcher" reads all.
        QFile acl(dir.filePath(QStringLiteral("acl")));
        if (!acl.open(QIODevice::WriteOnly))
            return false;
        // The broker puts the client's user name in place of %u, so user "p1" gets
        // alarmpanel/p1/#. Pattern lines hold for every user, while the topic lines belong to the
        // user line above them. The + stands for exactly one level: watcher may write
        // alarmpanel/p1/set but not alarmpanel/p1/x/set.
        acl.write("pattern readwrite alarmpanel/%u/#\n"
                  "pattern readwrite homeassistant/+/%u/#\n"
                  "pattern read homeassistant/status\n"
                  "user watcher\n"
                  "topic read alarmpanel/#\n"
                  "topic read homeassistant/#\n"
                  "topic write alarmpanel/+/set\n"
                  "topic write homeassistant/status\n");
        // Closing flushes the rules to disk before the broker reads them.
        acl.close();
        conf += QStringLiteral("allow_anonymous false\npassword_file %1\nacl_file %2\n")
                    .arg(passwords, acl.fileName())
                    .toUtf8();
    }
    QFile f(dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!f.open(QIODevice::WriteOnly) || f.write(conf) != conf.size())
        return false;
    f.close();
    return launch();
}

bool Mosquitto::makeTls()
{
    // A CA, and the broker's certificate for its address, signed by it.
    const std::string d = dir.path().toStdString();
    const QString log = dir.filePath(QStringLiteral("openssl.log"));
    // Clients connect by numeric address, so the certificate must name it as an IP entry, such as
    // IP:127.1.2.3. It goes through an extension file that the signing step reads.
    const std::string san = "subjectAltName=IP:" + address.toStdString();
    QFile ext(dir.filePath(QStringLiteral("san.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write(QByteArray::fromStdString(san + "\n"));
    ext.close();
    // Each step needs the files of the one before, and && stops at the first failure: the CA's key
    // and certificate, the broker's key and request, then the signed certificate. The -nodes
    // option leaves the keys without a passphrase, so the broker can start with nobody to type
    // one.
    return run("/usr/bin/openssl",
               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=alarmpanel test CA", "-keyout", d + "/ca.key", "-out", d + "/ca.crt"},
               log) &&
           run("/usr/bin/openssl",
               {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + address.toStdString(),
                "-keyout", d + "/server.key", "-out", d + "/server.csr"},
               log) &&
           run("/usr/bin/openssl",
               {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey",
                d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/san.ext", "-out",
                d + "/server.crt"},
               log);
}

// Starts the broker from the configuration already in the folder, so restart() comes back with the
// same port, users and certificates. Success means that it accepts connections, not just that the
// process exists; otherwise its log goes to stderr.
bool Mosquitto::launch()
{
    broker = std::make_unique<ChildProcess>();
    const std::string log = dir.filePath(QStringLiteral("mosquitto.log")).toStdString();
    if (!broker->start("/usr/sbin/mosquitto",
                       {"-c", dir.filePath(QStringLiteral("mosquitto.conf")).toStdString()}, {},
                       log, log))
        return false;
    if (QTest::qWaitFor([this] { return answers(); }, 10000))
        return true;
    QFile f(QString::fromStdString(log));
    f.open(QIODevice::ReadOnly);
    std::fprintf(stderr, "mosquitto did not start:\n%s\n", f.readAll().constData());
    return false;
}

// Probes with a bare TCP connection, closed at once. No MQTT or TLS exchange takes place, so the
// same check works with and without users or certificates.
bool Mosquitto::answers() const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(portNumber));
    inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return up;
}

bool Mosquitto::stop()
{
    if (!broker)
        return true;
    ::kill(broker->pid(), SIGTERM);
    const bool ended = broker->wait(10s);
    // If the broker outlasted the 10 s, destroying the ChildProcess kills and reaps it here, and
    // the result is false.
    broker.reset();
    return ended;
}

bool Mosquitto::restart()
{
    // A broker that had to be killed is not started again.
    return stop() && launch();
}

QString Mosquitto::passwordFile(const QString &password) const
{
    // The name is fixed, so a second call replaces the password that an earlier returned path
    // leads to.
    const QString file = dir.filePath(QStringLiteral("panel-password"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(password.toUtf8() + '\n');
    return file;
}

QStringList Mosquitto::clientArgs(const QString &user, const QString &password) const
{
    // Quality of service 1 has each message acknowledged between client and broker.
    QStringList args{QStringLiteral("-h"), address,
                     QStringLiteral("-p"), QString::number(portNumber),
                     QStringLiteral("-q"), QStringLiteral("1")};
    if (options.tls)
        args << QStringLiteral("--cafile") << caFile();
    // With an empty user the password is ignored and the client connects anonymously.
    if (!user.isEmpty())
        args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
    return args;
}

bool Mosquitto::publish(const QStringList &args) const
{
    // Nothing is added to args: the caller includes the connection options, as clientArgs() gives
    // them, beside topic and message.
    return run("/usr/bin/mosquitto_pub", strings(args), dir.filePath(QStringLiteral("pub.log")));
}

// Returns once the tool is started, without waiting for its subscription to be in place. Its
// output goes to a file, which lines() can read while the tool still runs.
Subscriber::Subscriber(const Mosquitto &broker, const QStringList &topics, const QString &user,
                       const QString &password)
{
    QStringList args = broker.clientArgs(user, password);
    args << QStringLiteral("-v");
    for (const QString &t : topics)
        args << QStringLiteral("-t") << t;
    const std::string out = dir.filePath(QStringLiteral("out")).toStdString();
    const std::string err = dir.filePath(QStringLiteral("err")).toStdString();
    process.start("/usr/bin/mosquitto_sub", strings(args), {}, out, err);
}

Subscriber::~Subscriber()
{
    ::kill(process.pid(), SIGTERM);
    process.wait(5s);
}

std::vector<QByteArray> Subscriber::lines() const
{
    QFile f(dir.filePath(QStringLiteral("out")));
    std::vector<QByteArray> all;
    if (!f.open(QIODevice::ReadOnly))
        return all;
    // Splitting "a 1\nb 2\n" leaves an empty piece after the last newline, which is skipped along
    // with blank lines.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty())
            all.push_back(line);
    return all;
}

bool Subscriber::waitFor(const std::function<bool(const QByteArray &)> &match, int timeoutMs) const
{
    // Every poll reads the whole output again, so a line that arrived before the call also counts,
    // and match may see the same line many times.
    return QTest::qWaitFor(
        [&] {
            for (const QByteArray &l : lines())
                if (match(l))
                    return true;
            return false;
        },
        timeoutMs);
}

bool Subscriber::waitForLine(const QByteArray &line, int timeoutMs) const
{
    // The whole line must be equal: topic, one space, payload.
    return waitFor([&](const QByteArray &l) { return l == line; }, timeoutMs);
}
