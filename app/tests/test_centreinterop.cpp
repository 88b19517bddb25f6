// SPDX-License-Identifier: MIT
// The centre link against a DC-09 receiver nobody here wrote: the npm package iobroker.sia,
// pinned, installed by npm into the build tree on first use and run by Node on a private
// loopback address. Every event kind in both formats, over TCP and UDP, in clear and with
// AES, must be acknowledged and decoded to the data the panel sent. Skipped, saying why, when
// Node, npm or the registry is not there.
#include "centrelink.h"

#include "loopback/loopback.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr char Package[] = "iobroker.sia@2.0.4";
constexpr char KeyHex[] = "00112233445566778899AABBCCDDEEFF0011223344556677";

// The installed package's folder, or empty with the reason.
QString installReceiver(QString *why)
{
    const QString dir = QStringLiteral(CENTRE_INTEROP_DIR);
    const QString sia = dir + QStringLiteral("/node_modules/iobroker.sia/build/lib/sia.js");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        *why = QStringLiteral("node is not installed");
        return {};
    }
    if (QFile::exists(sia))
        return dir;
    const QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
    if (npm.isEmpty()) {
        *why = QStringLiteral("npm is not installed");
        return {};
    }
    QDir().mkpath(dir);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(npm, {QStringLiteral("install"), QStringLiteral("--prefix"), dir,
                  QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                  QStringLiteral("--ignore-scripts"), QString::fromLatin1(Package)});
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished(5000);
        *why = QStringLiteral("npm install %1 did not end within 3 minutes").arg(Package);
        return {};
    }
    if (!QFile::exists(sia)) {
        *why = QStringLiteral("npm install %1 failed (no network?): %2")
                   .arg(QString::fromLatin1(Package),
                        QString::fromLocal8Bit(p.readAll().right(300)).simplified());
        return {};
    }
    return dir;
}

// Starts the receiver for account 1234 (with AES when keyHex is not empty); its port in *port.
bool startNode(QProcess &node, const QString &dir, bool udp, const QString &host,
               const char *keyHex, int *port)
{
    QStringList args = {QStringLiteral(CENTRE_RECEIVER_JS), dir,
                        udp ? QStringLiteral("udp") : QStringLiteral("tcp"), host,
                        QStringLiteral("1234")};
    if (*keyHex)
        args << QString::fromLatin1(keyHex);
    node.start(QStandardPaths::findExecutable(QStringLiteral("node")), args);
    if (!node.waitForStarted(10000))
        return false;
    QByteArray out;
    if (!QTest::qWaitFor(
            [&] {
                out += node.readAllStandardOutput();
                return out.contains('\n');
            },
            15000) ||
        !out.startsWith("listening "))
        return false;
    *port = out.mid(10, out.indexOf('\n') - 10).toInt();
    return true;
}

void stopNode(QProcess &node)
{
    node.closeWriteChannel();
    if (!node.waitForFinished(5000))
        node.kill();
    node.waitForFinished(5000);
}

}  // namespace

TEST(CentreInterop, AnIndependentReceiverAcknowledgesAndDecodesEveryEvent)
{
    QString why;
    const QString dir = installReceiver(&why);
    if (dir.isEmpty())
        GTEST_SKIP() << "interoperability with iobroker.sia not tested: " << why.toStdString();

    const struct {
        bool udp;
        bool contactId;
        bool aes;
    } cases[] = {{false, false, false}, {false, true, false}, {false, false, true},
                 {false, true, true},   {true, false, false}, {true, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.udp ? "UDP" : "TCP") + (c.contactId ? " ADM-CID" : " SIA-DCS") +
                     (c.aes ? " AES-192" : ""));
        const QString host = QString::fromStdString(loopback::random_loopback_host());
        QProcess node;
        int port = 0;
        ASSERT_TRUE(startNode(node, dir, c.udp, host, c.aes ? KeyHex : "", &port))
            << node.readAllStandardError().toStdString();
        QByteArray out;

        CentreLink::Settings s;
        s.host = host;
        s.port = quint16(port);
        s.udp = c.udp;
        s.contactId = c.contactId;
        s.account = QStringLiteral("1234");
        s.ackTimeoutMs = 2000;
        if (c.aes) {
            std::string keyWhy;
            ASSERT_TRUE(dc09::parse_key(KeyHex, &s.key, &keyWhy));
        }
        CentreLink link(s);
        QSignalSpy acked(&link, &CentreLink::acknowledged);
        QSignalSpy refused(&link, &CentreLink::refused);
        link.start();
        std::map<int, std::string> sent;  // sequence number -> data
        for (const dc09::EventCode &code : dc09::event_codes()) {
            const CentreLink::Report r = link.report({0, code.event, 5, -1});
            sent[r.sequence()] = c.contactId ? dc09::cid_data("1234", code.event, 5)
                                             : dc09::sia_data("1234", code.event, 5);
        }
        const int count = int(sent.size());
        ASSERT_TRUE(QTest::qWaitFor([&] { return acked.size() + refused.size() == count; }, 30000));
        EXPECT_EQ(refused.size(), 0);

        // What it decoded, once per sequence number (a send repeated after a lost datagram
        // is decoded again).
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                out += node.readAllStandardOutput();
                return out.count('\n') >= count;
            },
            10000));
        std::map<int, std::string> decoded;
        for (const QByteArray &line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            EXPECT_FALSE(o.contains(QLatin1String("error"))) << line.toStdString();
            EXPECT_EQ(o.value(QLatin1String("id")).toString().toStdString(),
                      std::string(c.aes ? "*" : "") + (c.contactId ? "ADM-CID" : "SIA-DCS"));
            EXPECT_EQ(o.value(QLatin1String("act")).toString(), QStringLiteral("1234"));
            decoded[o.value(QLatin1String("seq")).toString().toInt()] =
                o.value(QLatin1String("data")).toString().toStdString();
        }
        EXPECT_EQ(decoded, sent);
        stopNode(node);
    }

    // It answers a NULL with a NAK and closes the connection: an answer all the same, so the
    // path stays up through many more NULLs than failAfter would allow without one.
    const QString host = QString::fromStdString(loopback::random_loopback_host());
    QProcess node;
    int port = 0;
    ASSERT_TRUE(startNode(node, dir, false, host, "", &port));
    CentreLink::Settings s;
    s.host = host;
    s.port = quint16(port);
    s.account = QStringLiteral("1234");
    s.pollEveryMs = 100;
    s.failAfterMs = 1000;
    s.reconnectMs = 100;
    CentreLink link(s);
    QSignalSpy changed(&link, &CentreLink::pathFailedChanged);
    link.start();
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            out += node.readAllStandardOutput();
            return out.count("\"error\"") >= 8;
        },
        20000));
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(link.pathFailed());
    stopNode(node);
}
