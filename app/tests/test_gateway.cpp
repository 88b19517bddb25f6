// SPDX-License-Identifier: MIT
// The window against the gateway simulator: the road of one alarm from a
// node data report to the SMS, unregistration, and reconnection.
#include "gatewaylink.h"
#include "wirelessalarmwidget.h"

#include "confighome.h"
#include "panelinput.h"
#include "twinklinglabel.h"

#include <gateway_sim.h>
#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t MsgRegister = 0x02;
constexpr uint32_t MsgUnregister = 0x03;
const QString Connected = QStringLiteral("Gateway: connected");
const QString Retrying = QStringLiteral("Gateway: not connected, retrying");

class PanelGatewayTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sms.start()); }

    void TearDown() override
    {
        sms.stop();
        window.reset();
    }

    void openWindow(const std::string &gatewayHost)
    {
        window = std::make_unique<WirelessAlarmWidget>(QByteArray::fromStdString(gatewayHost),
                                                       QByteArray::fromStdString(sms.host()));
        ir = window->findChild<TwinklingLabel *>(QStringLiteral("irSensorLabel"));
        gas = window->findChild<TwinklingLabel *>(QStringLiteral("gasSensorLabel"));
        state = window->findChild<QLabel *>(QStringLiteral("gatewayState"));
        ASSERT_TRUE(ir && gas && state);
    }

    // A reconnect comes within one retry interval plus the time to register.
    static constexpr int ReconnectBoundMs = GatewayLink::ReconnectIntervalMs + 8000;

    TempConfigHome configHome;
    smssim::Simulator sms;
    std::unique_ptr<WirelessAlarmWidget> window;
    TwinklingLabel *ir = nullptr;
    TwinklingLabel *gas = nullptr;
    QLabel *state = nullptr;
};

TEST_F(PanelGatewayTest, RoadOfOneAlarm)
{
    gateway_sim::GatewaySim gateway;
    ASSERT_TRUE(gateway.start());
    openWindow(gateway.host());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == Connected; }, 5000));
    ASSERT_TRUE(gateway.wait_registered(1, 5s));
    panelinput::apply(*window, QStringLiteral("13800138000"));

    // Gas alarm: the picture blinks and one SMS goes out.
    ASSERT_EQ(gateway.send_data(0x0003, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gas->isTwinkling(); }, 5000));
    ASSERT_TRUE(sms.wait_sms(1, 5s));
    EXPECT_EQ(sms.sms()[0].phone, "13800138000");
    EXPECT_EQ(sms.sms()[0].text, "Gas leaking!!!");

    // A report without data bytes is an all-clear.
    ASSERT_EQ(gateway.send_data(0x0003, 0x01, 0x06, 0x00, {}), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gas->isTwinkling(); }, 5000));

    // Other node types change nothing; the security report after them shows
    // that they have been handled.
    gateway.send_data(0x0004, 0x01, 0x01, 0x00, {0x16});
    gateway.send_data(0x0000, 0x01, 0xF1, 0x00, {0x01});
    gateway.send_data(0x0002, 0x01, 0x09, 0x00, {0x00});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ir->isTwinkling(); }, 5000));
    EXPECT_FALSE(gas->isTwinkling());
    gateway.send_data(0x0002, 0x01, 0x09, 0x00, {0x01});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ir->isTwinkling(); }, 5000));
    ASSERT_TRUE(sms.wait_sms(2, 5s));
    EXPECT_EQ(sms.sms()[1].text, "Some body crack into your house!!!");

    // Closing the window says good-bye to the daemon.
    window.reset();
    EXPECT_TRUE(gateway.wait_message(MsgUnregister, 5s));
    EXPECT_EQ(sms.sms().size(), 2u);
}

TEST_F(PanelGatewayTest, LateGatewayAndRestartAreRecovered)
{
    // The gateway daemon is not up yet when the panel starts.
    const std::string host = loopback::random_loopback_host();
    openWindow(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == Retrying; }, 5000));

    auto gateway = std::make_unique<gateway_sim::GatewaySim>();
    ASSERT_TRUE(gateway->start(host));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == Connected; }, ReconnectBoundMs));
    ASSERT_TRUE(gateway->wait_registered(1, 5s));

    // The daemon goes away: the panel says so at once...
    gateway->stop();
    gateway.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == Retrying; }, 5000));

    // ...and registers again when it is back, hearing alarms as before.
    gateway = std::make_unique<gateway_sim::GatewaySim>();
    ASSERT_TRUE(gateway->start(host));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == Connected; }, ReconnectBoundMs));
    ASSERT_TRUE(gateway->wait_registered(1, 5s));
    gateway->send_data(0x0003, 0x01, 0x06, 0x00, {0x01});
    EXPECT_TRUE(QTest::qWaitFor([&] { return gas->isTwinkling(); }, 5000));

    // A connection dropped by the daemon itself is recovered the same way.
    gateway->close_clients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == Retrying; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == Connected; }, ReconnectBoundMs));
    // Each registration is one connection, and its level read one more (a node list).
    ASSERT_TRUE(gateway->wait_registered(1, 5s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gateway->accepted_count() == 4; }, 5000))
        << gateway->accepted_count();
}

TEST_F(PanelGatewayTest, HungGatewayNeverStallsTheWindow)
{
    // The daemon accepts and never answers the handshake: every attempt
    // hangs for the library's 3 s reply limit.
    gateway_sim::GatewaySim gateway;
    gateway.set_handshake(gateway_sim::Handshake::silent);
    ASSERT_TRUE(gateway.start());

    QElapsedTimer built;
    built.start();
    openWindow(gateway.host());
    // Registration no longer runs inside the constructor.
    EXPECT_LT(built.elapsed(), 2500);
    window->show();

    // Two attempts (the first one and a retry) while a 20 ms timer on the GUI
    // thread keeps ticking; an attempt on the GUI thread would hold it 3 s.
    QTimer ticker;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    sinceTick.start();
    ticker.start(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gateway.accepted_count() >= 2; }, 15000));
    ticker.stop();
    EXPECT_GT(ticks, 100);
    EXPECT_LT(longestGap, 1500) << "the GUI thread was held";
    EXPECT_EQ(state->text(), Retrying);

    // The keypad answers while an attempt hangs.
    ASSERT_TRUE(gateway.wait_connections(1, 5s));
    auto *edit = window->findChild<QLineEdit *>(QStringLiteral("alarmPhoneEdit"));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("num7Btn")), Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("7"));

    // Closing waits for the hanging attempt, within the library's own bound
    // (3 s without a reply here, about 6 s at worst).
    QElapsedTimer closing;
    closing.start();
    window.reset();
    EXPECT_LT(closing.elapsed(), 7000);
}

TEST_F(PanelGatewayTest, ClosingWhileAnAttemptSucceedsLeavesNoRegistrationBehind)
{
    // Windows closed at once after they were made, while their first attempt
    // is in flight or its result is not yet collected; the daemon sends an
    // event with each handshake answer, so callbacks race the closing.
    gateway_sim::GatewaySim gateway;
    gateway.set_register_trailer(gateway_sim::wire_message(0x84, "0003:01:06:00:01"));
    ASSERT_TRUE(gateway.start());
    const int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        const int accepted = gateway.accepted_count();
        openWindow(gateway.host());
        if (i % 2) {
            // Closed once the attempt has reached the daemon.
            ASSERT_TRUE(QTest::qWaitFor([&] { return gateway.accepted_count() > accepted; }, 5000));
            if (i % 4 == 1)
                QCoreApplication::processEvents();
        }
        window.reset();
    }
    // Every registration made was ended with a good-bye.
    size_t registers = 0, unregisters = 0;
    ASSERT_TRUE(gateway.wait_connections(0, 10s));
    for (const gateway_sim::Received &r : gateway.received()) {
        registers += r.type == MsgRegister;
        unregisters += r.type == MsgUnregister;
    }
    EXPECT_GE(registers, size_t(rounds / 2));
    EXPECT_EQ(unregisters, registers);
    EXPECT_EQ(gateway.registered_count(), 0);
}

}  // namespace
