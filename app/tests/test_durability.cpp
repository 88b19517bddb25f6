// SPDX-License-Identifier: MIT
// What the real program keeps across a stop, a kill and a full state folder: an alarm still
// in progress is found again by its level after a start, an SMS whose send had begun goes
// again marked as a possible repeat, a full folder neither resends a delivered SMS nor makes
// a false unexpected-stop report, and no file is left without its tables.
#include "commandline.h"
#include "historycli.h"
#include "panelprocess.h"
#include "panelstore.h"

#include <gateway_sim.h>
#include <network.h>
#include <smssim/simulator.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const char GasText[] = "Gas leaking!!!";
const char RestartedText[] = "after an unexpected stop";

// A gas sensor at 0003 whose point holds `level`, and a presence sensor at 0002 that is quiet.
std::string network(const char *level)
{
    return std::string("node 0002 0001 00124B0000000003\npoint 01 09 00 00\n"
                       "node 0003 0001 00124B0000000004\npoint 01 06 00 ") +
           level + "\n";
}

class PanelDurabilityTest : public PanelProcessTest
{
protected:
    void SetUp() override
    {
        QSettings(QString::fromStdString(settingsFile), QSettings::NativeFormat)
            .setValue(QStringLiteral("phone"), QStringLiteral("112"));
        ASSERT_TRUE(gateway.start());
        ASSERT_TRUE(sms.start());
    }

    void useNetwork(const char *gasLevel)
    {
        std::string error;
        ASSERT_TRUE(net.load_text(network(gasLevel), error)) << error;
        gateway.set_network(&net);
    }

    void start(int registrations = 1)
    {
        startPanel(gateway.host(), sms.host());
        ASSERT_TRUE(gateway.wait_registered(registrations, 20s)) << log().toStdString();
    }

    void stop()
    {
        ::kill(panel.pid(), SIGTERM);
        ASSERT_TRUE(panel.wait(20s));
        ASSERT_TRUE(gateway.wait_registered(0, 10s));
    }

    size_t sent(const std::string &text) const
    {
        size_t n = 0;
        for (const smssim::Sms &s : sms.sms())
            n += s.text.find(text) != std::string::npos;
        return n;
    }

    gateway_sim::Network net;
    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
};

// A kill right after the report may lose the report, never the alarm: the sensor's level,
// read after the next registration, still alarms; and an episode whose SMS was delivered is
// not sent again by the next start.
TEST_F(PanelDurabilityTest, AnAlarmInProgressIsFoundByItsLevelAndSentOnce)
{
    useNetwork("01");
    start();
    ASSERT_TRUE(sms.wait_sms(1, 20s)) << log().toStdString();
    EXPECT_EQ(sent(GasText), 1u);
    stop();

    start();
    ASSERT_TRUE(loggedWithin("gas sensor 0003 found in alarm after the registration"));
    stop();
    EXPECT_EQ(sent(GasText), 1u);

    // Killed with the episode open: the level is found again, and nothing is owed.
    start();
    ASSERT_TRUE(loggedWithin("gas sensor 0003 found in alarm after the registration"));
    ::kill(panel.pid(), SIGKILL);
    ASSERT_TRUE(panel.wait(10s));
    ASSERT_TRUE(gateway.wait_registered(0, 10s));
    start();
    ASSERT_TRUE(loggedWithin("gas sensor 0003 found in alarm after the registration"));
    stop();
    EXPECT_EQ(sent(GasText), 1u);
}

// An SMS whose send had begun at the stop may have reached the daemon: it goes again marked.
TEST_F(PanelDurabilityTest, AnSmsWhoseSendHadBegunGoesAgainMarkedAsAPossibleRepeat)
{
    const struct {
        bool sending;
        std::string text;
    } cases[] = {
        {false, GasText},
        {true, std::string(GasText) + " (repeat after restart)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const size_t before = sms.sms().size();
        {
            PanelStore store(QString::fromStdString(databaseFile));
            QString error;
            ASSERT_TRUE(store.open(&error)) << error.toStdString();
            ASSERT_TRUE(
                store.put({1, QDateTime::currentMSecsSinceEpoch(), GasText, c.sending}, &error));
        }
        start();
        ASSERT_TRUE(sms.wait_sms(before + 1, 20s)) << log().toStdString();
        EXPECT_EQ(sms.sms()[before].text, c.text);
        stop();
    }
}

// A clean stop whose event is not the history's last (a full folder kept it out) is still
// no unexpected stop.
TEST_F(PanelDurabilityTest, OnlyAStopThatLeftItsFlagIsReportedAsUnexpected)
{
    start();
    stop();
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        ASSERT_TRUE(store.open(&error));
        ASSERT_TRUE(
            store.addEvent(QDateTime::currentMSecsSinceEpoch(), "gateway registered", &error));
    }
    start();
    stop();  // waits for an SMS in flight
    EXPECT_EQ(sent(RestartedText), 0u);

    // A kill leaves the flag (made once the database is open): that stop is reported.
    start();
    const QString flag = QFileInfo(QString::fromStdString(databaseFile)).absolutePath() +
                         QStringLiteral("/alarmpanel.running");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(flag); }, 10000));
    ::kill(panel.pid(), SIGKILL);
    ASSERT_TRUE(panel.wait(10s));
    ASSERT_TRUE(gateway.wait_registered(0, 10s));
    start();
    ASSERT_TRUE(sms.wait_sms(1, 20s)) << log().toStdString();
    EXPECT_EQ(sent(RestartedText), 1u);
    stop();
}

// A small tmpfs as the state folder, filled to the last byte once the panel has made its
// database: the reserve lets the delivered SMS leave the outbox and the clean stop be
// written, so the next start neither sends it again nor reports an unexpected stop.
TEST_F(PanelDurabilityTest, AFullStateFolderNeitherResendsNorReportsAFalseStop)
{
    const QString state = dir.path() + QStringLiteral("/full");
    ASSERT_TRUE(QDir().mkpath(state));
    if (::mount("tmpfs", QFile::encodeName(state).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(state)};
    env["XDG_STATE_HOME"] = state.toStdString();
    const std::string db = state.toStdString() + "/alarmpanel/alarmpanel.db";

    start();
    const QString reserve = QString::fromStdString(db) + QStringLiteral(".reserve");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(reserve); }, 10000));
    // Every block left goes to a file of no use.
    {
        const int fd =
            ::open((state.toStdString() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) { }
        ::close(fd);
    }
    ASSERT_EQ(gateway.send_data(0x0003, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 112 sent"));
    ASSERT_TRUE(loggedWithin("reserve of 256 KiB released"));
    stop();

    start();
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.gateway: registered"));
    stop();
    EXPECT_EQ(sent(GasText), 1u);
    EXPECT_EQ(sent(RestartedText), 0u) << log().toStdString();
}

// --history on a file that holds no history: empty, or made without its tables.
TEST(HistoryCommand, AFileWithoutHistoryHasNoHistoryYet)
{
    QTemporaryDir caller, service;
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(caller.path()));
    ASSERT_TRUE(QDir().mkpath(caller.path() + QStringLiteral("/alarmpanel")));
    QFile empty(caller.path() + QStringLiteral("/alarmpanel/alarmpanel.db"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    PanelOptions options;
    options.serviceStateDir = service.path();
    char *text = nullptr;
    size_t size = 0;
    std::FILE *err = open_memstream(&text, &size);
    EXPECT_EQ(printHistory(options, stdout, err), 0);
    std::fclose(err);
    const std::string said(text, size);
    std::free(text);
    EXPECT_EQ(said.rfind("alarmpanel: no history yet", 0), 0u) << said;
    qputenv("XDG_STATE_HOME", savedState);
}

}  // namespace
