// SPDX-License-Identifier: MIT
// The alarmpanel program itself: its options without a display, and a clean
// stop on SIGTERM, SIGINT and SIGHUP against simulators on private loopback
// addresses, with its log as the journal would receive it.
#include "panelprocess.h"

#include <gateway_sim.h>
#include <smssim/simulator.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <sys/stat.h>

#ifndef ALARMPANEL_PROGRAM
#error "ALARMPANEL_PROGRAM must name the program under test"
#endif

namespace {

using namespace std::chrono_literals;

constexpr uint32_t MsgUnregister = 0x03;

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
        ASSERT_TRUE(run({c.option}));
        EXPECT_TRUE(panel.exited()) << "killed by signal " << panel.signal();
        EXPECT_EQ(panel.exitCode(), 0) << log().toStdString();
        EXPECT_TRUE(read(outFile).contains(QLatin1String(c.expected)))
            << read(outFile).toStdString();
    }

    ASSERT_TRUE(run({"--sms-host", "sms.example"}));
    EXPECT_EQ(panel.exitCode(), 2);
    EXPECT_TRUE(log().contains(QLatin1String("--sms-host needs an IPv4 address")))
        << log().toStdString();
}

TEST_F(PanelProcessTest, BadCommandLinesSayWhatIsWrong)
{
    const std::string longValue(100000, 'x');
    const struct {
        std::vector<std::string> args;
        int status;
        const char *expected;
    } cases[] = {
        {{"--gateway-hots", "127.0.0.9"}, 2, "unknown option --gateway-hots (try --help)"},
        {{"--json"}, 2, "--json goes with --history"},
        {{"--since", "2026-12-14"}, 2, "--since goes with --history"},
        {{"--history", "-platform", "offscreen", "today"},
         2,
         "--history takes no argument \"today\""},
        {{"--history", "--since", longValue},
         2,
         "--since needs an ISO 8601 date or time, not \"xxx"},
        // Qt's own abort would say "Reinstalling the application may fix this problem".
        {{}, 1, "no display or framebuffer found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        ASSERT_TRUE(run(c.args));
        EXPECT_TRUE(panel.exited()) << "killed by signal " << panel.signal();
        EXPECT_EQ(panel.exitCode(), c.status) << log().toStdString();
        EXPECT_TRUE(log().contains(QLatin1String(c.expected))) << log().toStdString();
        // A bad value is quoted, not echoed whole.
        EXPECT_LT(log().size(), 2000);
    }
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
        ASSERT_TRUE(loggedWithin("<6>alarmpanel.gateway: registered with the gateway daemon at " +
                                 gateway.host()));

        for (int i = 0; i < c.count; ++i)
            ::kill(panel.pid(), c.sig);
        ASSERT_TRUE(panel.wait(20s));
        EXPECT_TRUE(panel.exited()) << "killed by signal " << panel.signal();
        EXPECT_EQ(panel.exitCode(), 0);
        EXPECT_TRUE(gateway.wait_message(MsgUnregister, 5s)) << "no good-bye to the gateway";

        const QString text = log();
        EXPECT_TRUE(text.contains(QStringLiteral("<6>alarmpanel.alarm: stopping on ") +
                                  QLatin1String(c.name)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("<6>alarmpanel.gateway: unregistered")));
        EXPECT_TRUE(text.contains(QStringLiteral("<6>alarmpanel.alarm: alarmpanel stopped")));
    }
}

TEST_F(PanelProcessTest, SigtermWaitsForTheSmsInFlight)
{
    // A number applied before this start.
    QSettings(dir.path() + QLatin1String("/config/alarmpanel/alarmpanel.conf"),
              QSettings::NativeFormat)
        .setValue(QStringLiteral("phone"), QStringLiteral("112"));
    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
    sms.set_mode(smssim::Mode::Silent);
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(sms.start());
    startPanel(gateway.host(), sms.host());
    ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
    ASSERT_TRUE(loggedWithin("alarmpanel.gateway: registered with the gateway daemon at " +
                             gateway.host()));
    ASSERT_EQ(gateway.send_data(0x0003, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(sms.wait_sms(1, 10s)) << log().toStdString();

    ::kill(panel.pid(), SIGTERM);
    // libtexter gives up on the silent daemon after 3 s without an answer.
    ASSERT_TRUE(panel.wait(20s));
    EXPECT_TRUE(panel.exited()) << "killed by signal " << panel.signal();
    EXPECT_EQ(panel.exitCode(), 0);
    EXPECT_TRUE(gateway.wait_message(MsgUnregister, 5s));
    const QString text = log();
    EXPECT_TRUE(text.contains(QLatin1String("the alarm send string is Gas leaking!!!")));
    EXPECT_TRUE(text.contains(QLatin1String("<6>alarmpanel.sms: number 112 restored")));
    EXPECT_TRUE(text.contains(QLatin1String("<6>alarmpanel.alarm: gas alarm: episode started")));
    EXPECT_TRUE(text.contains(QLatin1String(
        "<4>alarmpanel.sms: gas SMS not confirmed by the SMS daemon at exit; kept in the outbox")))
        << text.toStdString();
    EXPECT_EQ(sms.sms().size(), 1u);
}

}  // namespace
