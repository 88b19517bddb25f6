// The alarmpanel program itself: its options without a display, and a clean
// stop on SIGTERM, SIGINT and SIGHUP against simulators on private loopback
// addresses, with its log as the journal would receive it.
#include "confighome.h"

#include <gateway_sim.h>
#include <smssim/simulator.h>

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>

#ifndef ALARMPANEL_PROGRAM
#error "ALARMPANEL_PROGRAM must name the program under test"
#endif

namespace {

using namespace std::chrono_literals;

constexpr uint32_t MsgUnregister = 0x03;

class PanelProcessTest : public ::testing::Test {
protected:
    PanelProcessTest()
    {
        env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "JOURNAL_STREAM"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QLatin1String("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        stderrFile = dir.path() + QLatin1String("/stderr.log");
    }

    // Starts the panel on the offscreen platform; its standard error goes to
    // a file that JOURNAL_STREAM names, as systemd does with the journal.
    void startPanel(const std::string &gatewayHost, const std::string &smsHost)
    {
        QFile log(stderrFile);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        log.close();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(stderrFile).constData(), &st), 0);
        env.insert(QStringLiteral("JOURNAL_STREAM"),
                   QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        panel.setProcessEnvironment(env);
        panel.setStandardErrorFile(stderrFile, QIODevice::Append);
        panel.start(QStringLiteral(ALARMPANEL_PROGRAM),
                    {QStringLiteral("--gateway-host"), QString::fromStdString(gatewayHost),
                     QStringLiteral("--sms-host"), QString::fromStdString(smsHost)});
        ASSERT_TRUE(panel.waitForStarted(10000));
    }

    QString log() const
    {
        QFile f(stderrFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

    // Waits (bounded) until the panel has written this text to its log.
    bool loggedWithin(const std::string &text, int timeoutMs = 20000) const
    {
        const QString wanted = QString::fromStdString(text);
        const bool seen = QTest::qWaitFor([&] { return log().contains(wanted); }, timeoutMs);
        if (!seen)
            ADD_FAILURE() << "not in the log: " << text << "\n" << log().toStdString();
        return seen;
    }

    ~PanelProcessTest() override
    {
        if (panel.state() != QProcess::NotRunning) {
            panel.kill();
            panel.waitForFinished(10000);
        }
    }

    QTemporaryDir dir;
    QProcessEnvironment env;
    QString stderrFile;
    QProcess panel;
};

TEST_F(PanelProcessTest, HelpAndVersionNeedNoDisplay)
{
    const struct {
        const char *option;
        const char *expected;
    } cases[] = {
        {"--help", "Usage: alarmpanel [options]"},
        {"-h", "--gateway-host <address>"},
        {"--version", "alarmpanel " ALARMPANEL_VERSION "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        QProcess p;
        p.setProcessEnvironment(env);  // no display, no platform chosen
        p.start(QStringLiteral(ALARMPANEL_PROGRAM), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().contains(c.expected));
    }

    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(QStringLiteral(ALARMPANEL_PROGRAM), {QStringLiteral("--sms-host"), QStringLiteral("sms.example")});
    ASSERT_TRUE(bad.waitForFinished(20000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("--sms-host needs an IPv4 address"));
}

TEST_F(PanelProcessTest, StopSignalsEndThePanelCleanly)
{
    const struct {
        int sig;
        const char *name;
        int count;  // several at once: a signal storm
    } cases[] = {
        {SIGTERM, "SIGTERM", 1},
        {SIGINT, "SIGINT", 1},
        {SIGHUP, "SIGHUP", 1},
        {SIGTERM, "SIGTERM", 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(c.count));
        gateway_sim::GatewaySim gateway;
        smssim::Simulator sms;
        ASSERT_TRUE(gateway.start());
        ASSERT_TRUE(sms.start());
        startPanel(gateway.host(), sms.host());
        ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
        ASSERT_TRUE(loggedWithin("alarmpanel.gateway: registered with the gateway daemon at "
                                 + gateway.host()));

        for (int i = 0; i < c.count; ++i)
            ::kill(pid_t(panel.processId()), c.sig);
        ASSERT_TRUE(panel.waitForFinished(20000));
        EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit) << "killed by the signal";
        EXPECT_EQ(panel.exitCode(), 0);
        EXPECT_TRUE(gateway.wait_message(MsgUnregister, 5s)) << "no good-bye to the gateway";

        // The log, with the journal's priority prefixes.
        const QString text = log();
        EXPECT_TRUE(text.contains(QStringLiteral("<6>alarmpanel.gateway: registered with the gateway daemon at ")
                                  + QString::fromStdString(gateway.host())))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("<6>alarmpanel.alarm: stopping on ") + QLatin1String(c.name)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("<6>alarmpanel.alarm: alarmpanel stopped")));
    }
}

TEST_F(PanelProcessTest, SigtermWaitsForTheSmsInFlight)
{
    // A number applied before this start.
    QSettings(dir.path() + QLatin1String("/config/alarmpanel/alarmpanel.conf"), QSettings::NativeFormat)
        .setValue(QStringLiteral("phone"), QStringLiteral("112"));
    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
    sms.set_mode(smssim::Mode::Silent);
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(sms.start());
    startPanel(gateway.host(), sms.host());
    ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
    ASSERT_TRUE(loggedWithin("alarmpanel.gateway: registered with the gateway daemon at " + gateway.host()));
    ASSERT_EQ(gateway.send_data(0x0003, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(sms.wait_sms(1, 10s)) << log().toStdString();

    ::kill(pid_t(panel.processId()), SIGTERM);
    // libtexter gives up on the silent daemon after 3 s without an answer.
    ASSERT_TRUE(panel.waitForFinished(20000));
    EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.exitCode(), 0);
    EXPECT_TRUE(gateway.wait_message(MsgUnregister, 5s));
    const QString text = log();
    EXPECT_TRUE(text.contains(QLatin1String("the alarm send string is Gas leaking!!!")));
    EXPECT_TRUE(text.contains(QLatin1String("<6>alarmpanel.alarm: gas alarm: episode started")));
    EXPECT_TRUE(text.contains(QLatin1String("<4>alarmpanel.sms: gas SMS dropped at exit")))
        << text.toStdString();
    EXPECT_EQ(sms.sms().size(), 1u);
}

}  // namespace
