// SPDX-License-Identifier: MIT
// The alarmpanel program itself: its options without a display, a clean
// stop on SIGTERM, SIGINT and SIGHUP against simulators on private loopback
// addresses, with its log as the journal would receive it, a standard error
// nobody reads, and systemd's readiness and watchdog notices.
#include "panelprocess.h"

#include <gateway_sim.h>
#include <smssim/simulator.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// Standard error a pipe whose reader is gone (a log reader that ended): every
// write to it fails, and the panel goes on instead of being killed by SIGPIPE,
// in each mode that writes there.
TEST_F(PanelProcessTest, StandardErrorWithoutReaderKillsNothing)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    panel.setErrorDescriptor(pipeFds[1]);

    // An unknown option, and a history not made yet: each one line on standard error.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"--no-such-option"}, 2}, {{"--history"}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        ASSERT_TRUE(run(c.args));
        EXPECT_TRUE(panel.exited()) << "killed by signal " << panel.signal();
        EXPECT_EQ(panel.exitCode(), c.status);
    }

    // The running panel logs its start, its registration and its stop there.
    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(sms.start());
    startPanel(gateway.host(), sms.host());
    EXPECT_TRUE(gateway.wait_registered(1, 20s));
    ::kill(panel.pid(), SIGTERM);
    ASSERT_TRUE(panel.wait(20s));
    EXPECT_TRUE(panel.exited()) << "killed by signal " << panel.signal();
    EXPECT_EQ(panel.exitCode(), 0);
    ::close(pipeFds[1]);
}

// Started by a unit of Type=notify with WatchdogSec=: READY=1 once, then
// WATCHDOG=1 again and again from the running event loop, on the datagram
// socket $NOTIFY_SOCKET names.
TEST_F(PanelProcessTest, NotifiesSystemdOfReadinessAndKeepsTheWatchdogFed)
{
    const std::string path = dir.path().toStdString() + "/notify";
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    // The next notice within a bound, or "" (none).
    const auto next = [sock] {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return std::string();
        char buf[256];
        const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    };

    env["NOTIFY_SOCKET"] = path;
    env["WATCHDOG_USEC"] = "200000";
    env["WATCHDOG_PID"] = ChildProcess::Unset;  // meant for whichever process reads it
    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
    ASSERT_TRUE(gateway.start());
    ASSERT_TRUE(sms.start());
    startPanel(gateway.host(), sms.host());

    EXPECT_EQ(next(), "READY=1") << log().toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(next(), "WATCHDOG=1") << "keep-alive " << i << "\n" << log().toStdString();
    EXPECT_TRUE(log().contains(QLatin1String("systemd watchdog: keep-alive every 100 ms")))
        << log().toStdString();

    ::kill(panel.pid(), SIGTERM);
    ASSERT_TRUE(panel.wait(20s));
    EXPECT_EQ(panel.exitCode(), 0);
    ::close(sock);
}

}  // namespace
