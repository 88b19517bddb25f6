// SPDX-License-Identifier: MIT
// Sensor supervision against gateway-sim's network: a gas sensor that
// leaves the network is missing after two node lists without it (one trouble
// SMS, the sensor line says so), and one SMS more when it is back. A sensor's
// name goes into the texts when it is plain ASCII (they go by SMS).
#include "wirelessalarmwidget.h"

#include "confighome.h"

#include <gateway_sim.h>
#include <network.h>
#include <smssim/simulator.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Two sensors and a node that is none.
const char Network[] = "node 0000 0000 00124B0000000001\n"
                       "node 0002 0001 00124B0000000003\n"
                       "point 01 09 00 00\n"
                       "node 0003 0001 00124B0000000004\n"
                       "point 01 06 00 00\n"
                       "node 0004 0001 00124B0000000005\n"
                       "point 01 0B 00 16\n";

// The window with the network above on gateway-sim, the SMS simulator, the number 112 applied
// and the sensors checked every 100 ms; start() once the test's settings are written.
class PanelSupervision : public ::testing::Test
{
protected:
    void start()
    {
        std::string error;
        ASSERT_TRUE(network.load_text(Network, error)) << error;
        gateway.set_network(&network);
        ASSERT_TRUE(gateway.start());
        ASSERT_TRUE(sms.start());
        window = std::make_unique<WirelessAlarmWidget>(QByteArray::fromStdString(gateway.host()),
                                                       QByteArray::fromStdString(sms.host()));
        window->setTroubleTimes(60 * 1000, 100);
        window->findChild<QLineEdit *>(QStringLiteral("alarmPhoneEdit"))
            ->setText(QStringLiteral("112"));
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("pushButton")),
                          Qt::LeftButton);
        line = window->findChild<QLabel *>(QStringLiteral("sensorState"));
        ASSERT_NE(line, nullptr);
    }

    TempConfigHome home;
    gateway_sim::Network network;
    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
    std::unique_ptr<WirelessAlarmWidget> window;
    QLabel *line = nullptr;
};

TEST_F(PanelSupervision, ASensorOutOfTheNetworkIsReportedMissingAndBack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto lineSays = [&](const QString &pattern) {
        const QRegularExpression re(pattern);
        const bool seen = QTest::qWaitFor([&] { return re.match(line->text()).hasMatch(); }, 10000);
        EXPECT_TRUE(seen) << line->text().toStdString();
        return seen;
    };
    ASSERT_TRUE(lineSays(QStringLiteral("^Sensors: 1 presence, 1 gas, all present$")));

    ASSERT_TRUE(gateway.set_node_present(0x0003, false));
    ASSERT_TRUE(lineSays(QStringLiteral("^Sensors: gas 0003 missing since \\d\\d:\\d\\d$")));
    ASSERT_TRUE(sms.wait_sms(1, 10s));
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^Alarm panel: gas sensor 0003 missing since \\d\\d:\\d\\d:\\d\\d$"))
            .match(QString::fromStdString(sms.sms()[0].text))
            .hasMatch())
        << sms.sms()[0].text;

    // One trouble SMS at a time: this one is confirmed before the next.
    auto *smsLine = window->findChild<QLabel *>(QStringLiteral("smsState"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return smsLine->text().startsWith(QLatin1String("SMS (trouble): sent to 112")); },
        10000));
    ASSERT_TRUE(gateway.set_node_present(0x0003, true));
    ASSERT_TRUE(lineSays(QStringLiteral("^Sensors: 1 presence, 1 gas, all present$")));
    ASSERT_TRUE(sms.wait_sms(2, 10s));
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^Alarm panel: gas sensor 0003 present again at \\d\\d:\\d\\d:\\d\\d$"))
            .match(QString::fromStdString(sms.sms()[1].text))
            .hasMatch())
        << sms.sms()[1].text;
    EXPECT_EQ(sms.sms()[1].phone, "112");
}

TEST_F(PanelSupervision, MissingSensorsAreNamedInTheTextsWhenTheirNameIsPlainAscii)
{
    {
        QSettings settings(home.settingsFile(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("sensors/0003/name"), QStringLiteral("Kitchen"));
        settings.setValue(QStringLiteral("sensors/0002/name"), QStringLiteral("K\u00fcche"));
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->text().endsWith(QLatin1String("all present")); },
                                10000));
    // One trouble SMS at a time.
    auto *smsLine = window->findChild<QLabel *>(QStringLiteral("smsState"));
    ASSERT_TRUE(gateway.set_node_present(0x0003, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sms.sms().size() == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return smsLine->text().startsWith(QLatin1String("SMS (trouble): sent to 112")); },
        10000));
    EXPECT_TRUE(line->text().contains(QLatin1String("gas 0003 (Kitchen) missing since")))
        << line->text().toStdString();
    ASSERT_TRUE(gateway.set_node_present(0x0002, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sms.sms().size() == 2; }, 10000));
    std::vector<std::string> texts;
    for (const auto &s : sms.sms())
        texts.push_back(s.text.substr(0, s.text.find(" since")));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Alarm panel: gas sensor 0003 (Kitchen) missing",
                                               "Alarm panel: presence sensor 0002 missing"}));
}

}  // namespace
