// SPDX-License-Identifier: MIT
// Trouble reports of the real program: a gateway daemon unreachable for
// longer than the delay, a short outage that says nothing, and the SMS after
// an unexpected stop (none after a clean one).
#include "panelprocess.h"
#include "panelstore.h"

#include <gateway_sim.h>
#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QRegularExpression>
#include <QSettings>

#include <chrono>
#include <csignal>
#include <memory>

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
