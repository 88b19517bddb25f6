// SPDX-License-Identifier: MIT
// Trouble reports of the real program: a gateway daemon unreachable for
// longer than the delay, a short outage that says nothing, and the SMS after
// an unexpected stop (none after a clean one).
#include "panelprocess.h"
#include "panelstore.h"

#include <peer_owner.h>

#include <gateway_sim.h>
#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SMS_SIM_PROGRAM
#error "SMS_SIM_PROGRAM and GATEWAY_SIM_PROGRAM must name the simulators of this build"
#endif

namespace {

using namespace std::chrono_literals;

class PanelTroubleTest : public PanelProcessTest
{
protected:
    void SetUp() override
    {
        QSettings(QString::fromStdString(settingsFile), QSettings::NativeFormat)
            .setValue(QStringLiteral("phone"), QStringLiteral("112"));
        ASSERT_TRUE(sms.start());
    }

    void stop(int sig)
    {
        ::kill(panel.pid(), sig);
        ASSERT_TRUE(panel.wait(20s));
    }

    static bool matches(const std::string &text, const char *pattern)
    {
        return QRegularExpression(QLatin1String(pattern))
            .match(QString::fromStdString(text))
            .hasMatch();
    }

    QString lastEvent()
    {
        PanelStore store(QString::fromStdString(databaseFile));
        if (!store.open(nullptr, true))
            return QString();
        const std::vector<PanelStore::Event> events = store.events(0, 1, nullptr);
        return events.empty() ? QString() : events.back().what;
    }

    smssim::Simulator sms;
};

// A simulator program run as nobody on an address of its own: an impostor on the daemon's port.
class Impostor
{
public:
    explicit Impostor(const std::string &dir) : out(dir + "/impostor.out") { }
    ~Impostor() { stop(); }

    bool start(const char *program, std::vector<std::string> more = {})
    {
        // A copy where nobody may run it: the build tree may lie in a folder of root's alone.
        const QString copy = bin.path() + QLatin1String("/impostor");
        if (!QFile::setPermissions(bin.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther) ||
            !QFile::copy(QString::fromLocal8Bit(program), copy))
            return false;
        const std::string err = out + ".err";
        std::vector<std::string> args{"--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      "--",
                                      copy.toStdString(),
                                      "--host",
                                      host};
        args.insert(args.end(), more.begin(), more.end());
        return child.start("/usr/bin/setpriv", args, {}, out, err) &&
               QTest::qWaitFor([&] { return output().contains(QLatin1String("listening on")); },
                               10000);
    }
    void stop()
    {
        if (child.pid() > 0 && !child.wait(0ms)) {
            ::kill(child.pid(), SIGTERM);
            child.wait(10s);
        }
    }
    QString output() const
    {
        QFile f(QString::fromStdString(out));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

    const std::string host = loopback::random_loopback_host();

private:
    std::string out;
    QTemporaryDir bin;
    ChildProcess child;
};

// Whether this kernel tells who owns a socket (not under an emulator without socket
// diagnostics) and this test may start a program as another user.
bool impostorsCanBeShown(std::string *why)
{
    if (::geteuid() != 0) {
        *why = "starting a program as nobody needs root";
        return false;
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        *why = "no setpriv";
        return false;
    }
    smssim::Simulator own;
    if (!own.start()) {
        *why = "no loopback address free";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(own.port());
    ::inet_pton(AF_INET, own.host().c_str(), &to.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    const long owner = connected ? peerowner::owner_of_peer(fd) : -1;
    ::close(fd);
    if (owner != long(::getuid())) {
        *why = "this kernel tells no socket owners";
        return false;
    }
    return true;
}

TEST_F(PanelTroubleTest, AnImpostorSmsDaemonGetsNoNumberAndNoTextAndIsReported)
{
    std::string why;
    if (!impostorsCanBeShown(&why))
        GTEST_SKIP() << why;
    Impostor impostor(dir.path().toStdString());
    ASSERT_TRUE(impostor.start(SMS_SIM_PROGRAM)) << impostor.output().toStdString();
    gateway_sim::GatewaySim gateway;
    ASSERT_TRUE(gateway.start());
    startPanel(gateway.host(), impostor.host);
    ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
    gateway.send_data(0x0002, 0x01, 0x09, 0x00, {0x01});  // an alarm the impostor must not see
    ASSERT_TRUE(loggedWithin("alarmpanel.alarm: SMS daemon impostor (uid 65534) refused"));
    ASSERT_TRUE(loggedWithin("intrusion SMS to 112 not sent"));
    EXPECT_FALSE(impostor.output().contains(QLatin1String("SMS to")))
        << impostor.output().toStdString();

    // The real daemon back on its address: the alarm goes out, and the trouble with it.
    impostor.stop();
    smssim::Options real;
    real.host = impostor.host;
    smssim::Simulator daemon(real);
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(daemon.wait_sms(2, 40s)) << log().toStdString();
    std::vector<std::string> texts;
    for (const smssim::Sms &m : daemon.sms())
        texts.push_back(m.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Alarm panel: SMS daemon impostor (uid 65534) refused"),
              texts.end());
    stop(SIGTERM);
}

TEST_F(PanelTroubleTest, AnImpostorGatewayDaemonHearsNoRegistrationAndIsReported)
{
    std::string why;
    if (!impostorsCanBeShown(&why))
        GTEST_SKIP() << why;
    Impostor impostor(dir.path().toStdString());
    ASSERT_TRUE(impostor.start(GATEWAY_SIM_PROGRAM, {"--no-stdin"}))
        << impostor.output().toStdString();
    startPanel(impostor.host, sms.host());
    ASSERT_TRUE(sms.wait_sms(1, 20s)) << log().toStdString();
    EXPECT_EQ(sms.sms()[0].text, "Alarm panel: gateway daemon impostor (uid 65534) refused");
    EXPECT_TRUE(log().contains(QLatin1String("gateway daemon impostor (uid 65534) refused")));
    // It saw connections opened and closed, and not one message.
    EXPECT_TRUE(impostor.output().contains(QLatin1String("opened")));
    EXPECT_FALSE(impostor.output().contains(QLatin1String("< [")))
        << impostor.output().toStdString();
    stop(SIGTERM);
}

TEST_F(PanelTroubleTest, AGatewayOutageLongerThanTheDelayIsReportedAndSoIsItsEnd)
{
    const std::string host = loopback::random_loopback_host();
    auto gateway = std::make_unique<gateway_sim::GatewaySim>();
    ASSERT_TRUE(gateway->start(host));
    startPanel(host, sms.host(), {"--trouble-after", "4"});
    ASSERT_TRUE(gateway->wait_registered(1, 20s)) << log().toStdString();

    // A short outage: back before the delay, nothing is sent.
    gateway.reset();
    ASSERT_TRUE(loggedWithin("<4>alarmpanel.gateway: connection to the gateway daemon lost"));
    gateway = std::make_unique<gateway_sim::GatewaySim>();
    ASSERT_TRUE(gateway->start(host));
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.gateway: registration with the gateway daemon at " +
                             host + " restored"));

    // A long one: one SMS once the delay has passed, one when it is back.
    gateway.reset();
    ASSERT_TRUE(sms.wait_sms(1, 20s)) << log().toStdString();
    EXPECT_TRUE(matches(sms.sms()[0].text,
                        "^Alarm panel: sensor gateway not reachable since \\d\\d:\\d\\d:\\d\\d$"))
        << sms.sms()[0].text;
    EXPECT_EQ(sms.sms()[0].phone, "112");
    gateway = std::make_unique<gateway_sim::GatewaySim>();
    ASSERT_TRUE(gateway->start(host));
    ASSERT_TRUE(sms.wait_sms(2, 20s)) << log().toStdString();
    EXPECT_TRUE(matches(sms.sms()[1].text,
                        "^Alarm panel: sensor gateway reachable again at \\d\\d:\\d\\d:\\d\\d$"))
        << sms.sms()[1].text;
    stop(SIGTERM);
    EXPECT_EQ(sms.sms().size(), 2u);
}

TEST_F(PanelTroubleTest, AnUnexpectedStopIsReportedAtTheNextStartAndACleanOneIsNot)
{
    gateway_sim::GatewaySim gateway;
    ASSERT_TRUE(gateway.start());
    // The very first start and a start after a clean stop send nothing ...
    for (int run = 0; run < 2; ++run) {
        startPanel(gateway.host(), sms.host());
        ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
        ASSERT_TRUE(loggedWithin("<6>alarmpanel.gateway: registered"));
        stop(SIGTERM);
        ASSERT_TRUE(gateway.wait_registered(0, 10s));
    }
    startPanel(gateway.host(), sms.host());
    ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
    // Killed once this run has left a sign of life.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return lastEvent() == QLatin1String("gateway registered"); }, 10000));
    ::kill(panel.pid(), SIGKILL);
    ASSERT_TRUE(panel.wait(10s));
    ASSERT_TRUE(gateway.wait_registered(0, 10s));

    // ... one after a kill.
    startPanel(gateway.host(), sms.host());
    ASSERT_TRUE(sms.wait_sms(1, 20s)) << log().toStdString();
    EXPECT_TRUE(matches(sms.sms()[0].text,
                        "^Alarm panel restarted at \\d\\d:\\d\\d:\\d\\d after an unexpected stop "
                        "\\(last sign of life \\d\\d:\\d\\d:\\d\\d\\)$"))
        << sms.sms()[0].text;
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: trouble SMS to 112 sent"));
    stop(SIGTERM);
    EXPECT_EQ(sms.sms().size(), 1u);
}

}  // namespace
