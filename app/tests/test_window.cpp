// SPDX-License-Identifier: MIT
// The alarm rules of the window: episodes, SMS, blinking, with the SMS
// simulator on a private loopback address. Reports enter through cbNewData
// on a thread of their own, as the gateway library's event thread delivers
// them, and cross to the GUI thread through the window's queued signals.
#include "wirelessalarmwidget.h"

#include "confighome.h"
#include "panelinput.h"
#include "twinklinglabel.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char PresenceText[] = "Some body crack into your house!!!";
const char GasText[] = "Gas leaking!!!";

// Debug lines the window writes before each SMS.
std::mutex debugMutex;
std::vector<std::string> debugLines;

void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg || !msg.contains(QLatin1String("alarm send string")))
        return;
    std::lock_guard<std::mutex> lock(debugMutex);
    debugLines.push_back(msg.toStdString());
}

class PanelAlarmTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configHome = std::make_unique<TempConfigHome>();
        sms = std::make_unique<smssim::Simulator>();
        ASSERT_TRUE(sms->start());
        {
            std::lock_guard<std::mutex> lock(debugMutex);
            debugLines.clear();
        }
        previousHandler = qInstallMessageHandler(captureDebug);
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        window =
            std::make_unique<WirelessAlarmWidget>(nowhere, QByteArray::fromStdString(sms->host()));
        ir = window->findChild<TwinklingLabel *>(QStringLiteral("irSensorLabel"));
        gas = window->findChild<TwinklingLabel *>(QStringLiteral("gasSensorLabel"));
        ASSERT_NE(ir, nullptr);
        ASSERT_NE(gas, nullptr);
    }

    void TearDown() override
    {
        if (sms)
            sms->stop();  // an SMS still waiting for its answer ends now
        window.reset();
        sms.reset();
        qInstallMessageHandler(previousHandler);
        configHome.reset();
    }

    // Until the SMS daemon's answers to every SMS so far are back in the
    // window (a kind's SMS in flight holds back the next episode's).
    void waitSmsConfirmed()
    {
        auto *line = window->findChild<QLabel *>(QStringLiteral("smsState"));
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return line->text().contains(QLatin1String(": sent to ")); }, 5000))
            << line->text().toStdString();
    }

    static int period(TwinklingLabel *label)
    {
        return label->isTwinkling() ? label->findChild<QTimer *>()->interval() * 2 : 0;
    }

    static std::vector<std::string> debug()
    {
        std::lock_guard<std::mutex> lock(debugMutex);
        return debugLines;
    }

    std::unique_ptr<smssim::Simulator> sms;
    std::unique_ptr<WirelessAlarmWidget> window;
    TwinklingLabel *ir = nullptr;
    TwinklingLabel *gas = nullptr;
    QtMessageHandler previousHandler = nullptr;
    std::unique_ptr<TempConfigHome> configHome;
};

// One scripted episode: steps, then the SMS that went out and the pictures.
//   "S1"/"S0"  security alarm / all-clear     "G1"/"G0"  gas alarm / all-clear
//   "S-"       security report without data   "T<n>"     alarm of node type n
//   "A:<num>"  type <num> and press Apply (empty: clear the number)
//   "W"        wait until the SMS daemon's answer is back in the window
struct Episode {
    const char *name;
    std::vector<std::string> steps;
    std::vector<std::pair<std::string, std::string>> sms;  // phone, text, in order
    int irPeriod;  // 0: not blinking
    int gasPeriod;
};

const Episode episodes[] = {
    {"one SMS per episode", {"A:100", "S1", "S1", "S1"}, {{"100", PresenceText}}, 800, 0},
    {"re-armed after an all-clear",
     {"A:100", "S1", "S1", "W", "S0", "S1", "S1"},
     {{"100", PresenceText}, {"100", PresenceText}},
     1000,
     0},
    {"no number, no SMS", {"S1", "G1", "S1", "G1"}, {}, 800, 1000},
    {"number applied mid-episode", {"S1", "A:200", "S1", "S1"}, {{"200", PresenceText}}, 800, 0},
    {"kinds are independent",
     {"A:300", "S1", "W", "G1", "G1", "W", "S0", "G1", "S1"},
     {{"300", PresenceText}, {"300", GasText}, {"300", PresenceText}},
     1000,
     1000},
    {"gas episode re-armed",
     {"A:+44", "G1", "W", "G0", "G1"},
     {{"+44", GasText}, {"+44", GasText}},
     800,
     1000},
    {"start-up period kept by an alarm", {"S1"}, {}, 800, 0},
    {"all-clear ends the start-up blinking", {"S0"}, {}, 0, 0},
    {"1000 after an all-clear", {"S0", "S1"}, {}, 1000, 0},
    {"all-clear when not blinking only clears the flag",
     {"A:1", "G0", "G1"},
     {{"1", GasText}},
     800,
     1000},
    {"report without data is an all-clear",
     {"A:400", "S1", "W", "S-", "S1"},
     {{"400", PresenceText}, {"400", PresenceText}},
     1000,
     0},
    {"other node types are ignored", {"A:500", "T1", "T5", "T7", "T8", "T240", "T0"}, {}, 800, 0},
    {"empty Apply stops the SMS", {"A:600", "A:", "S1", "G1"}, {}, 800, 1000},
    {"changed number used by the next episode",
     {"A:700", "G1", "W", "A:701", "G1", "G0", "G1"},
     {{"700", GasText}, {"701", GasText}},
     800,
     1000},
};

TEST_F(PanelAlarmTest, EpisodeRules)
{
    for (const Episode &e : episodes) {
        SCOPED_TRACE(e.name);
        TearDown();
        SetUp();
        for (const std::string &step : e.steps) {
            if (step == "S1")
                panelinput::report(*window, 9, {1});
            else if (step == "S0")
                panelinput::report(*window, 9, {0});
            else if (step == "S-")
                panelinput::report(*window, 9, {});
            else if (step == "G1")
                panelinput::report(*window, 6, {1});
            else if (step == "G0")
                panelinput::report(*window, 6, {0});
            else if (step[0] == 'T')
                panelinput::report(*window, std::stoi(step.substr(1)), {1});
            else if (step.rfind("A:", 0) == 0)
                panelinput::apply(*window, QString::fromStdString(step.substr(2)));
            else if (step == "W")
                waitSmsConfirmed();
            else
                FAIL() << "bad step " << step;
        }
        EXPECT_EQ(period(ir), e.irPeriod);
        EXPECT_EQ(period(gas), e.gasPeriod);

        // The debug line comes on the GUI thread before each SMS.
        std::vector<std::string> expectedDebug;
        for (const auto &s : e.sms)
            expectedDebug.push_back("the alarm send string is " + s.second);
        EXPECT_EQ(debug(), expectedDebug);

        // What reached the SMS daemon, in order.
        EXPECT_TRUE(sms->wait_sms(e.sms.size(), 5s));
        window.reset();  // waits for an SMS in flight
        std::vector<std::pair<std::string, std::string>> got;
        for (const smssim::Sms &s : sms->sms())
            got.emplace_back(s.phone, s.text);
        EXPECT_EQ(got, e.sms);
    }
}

TEST_F(PanelAlarmTest, AlarmDataByteAnyNonZeroIsAnAlarm)
{
    panelinput::report(*window, 6, {char(0x80), 0});
    EXPECT_TRUE(gas->isTwinkling());
    panelinput::report(*window, 6, {0, 1});
    EXPECT_FALSE(gas->isTwinkling()) << "only the first data byte counts";
    panelinput::report(*window, 6, {char(0xFF)});
    EXPECT_TRUE(gas->isTwinkling());
}

TEST_F(PanelAlarmTest, NullUserPointerIsIgnored)
{
    char one = 1;
    WirelessAlarmWidget::cbNewData(nullptr, 2, 1, 9, 0, &one, 1);
    QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
    EXPECT_EQ(period(ir), 800);
}

TEST_F(PanelAlarmTest, SilentSmsDaemonDoesNotFreezeTheWindow)
{
    sms->set_mode(smssim::Mode::Silent);
    panelinput::apply(*window, QStringLiteral("112"));

    QElapsedTimer handled;
    handled.start();
    panelinput::report(*window, 6, {1});
    // The slot queued the SMS and returned: it did not wait for the answer
    // that never comes (the library gives up after 3 s without an answer
    // byte, so a send on the GUI thread would hold this call that long).
    EXPECT_LT(handled.elapsed(), 3000);
    ASSERT_TRUE(sms->wait_sms(1, 5s)) << "the request reached the daemon";

    // While the daemon keeps the request unanswered the picture blinks on
    // and the keypad works.
    int changes = 0;
    bool wasBlank = static_cast<QLabel *>(gas)->pixmap().isNull();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (static_cast<QLabel *>(gas)->pixmap().isNull() != wasBlank) {
                wasBlank = !wasBlank;
                ++changes;
            }
            return changes >= 2;
        },
        5000));
    auto *edit = window->findChild<QLineEdit *>(QStringLiteral("alarmPhoneEdit"));
    edit->clear();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("num9Btn")), Qt::LeftButton);
    EXPECT_EQ(edit->text(), QStringLiteral("9"));

    // A second kind's SMS queues behind the first and is not lost.
    panelinput::report(*window, 9, {1});
    EXPECT_EQ(debug().size(), 2u);
}

TEST_F(PanelAlarmTest, ClosingWithAnSmsInFlightEndsWithinTheLibrarysLimits)
{
    sms->set_mode(smssim::Mode::Silent);
    panelinput::apply(*window, QStringLiteral("112"));
    panelinput::report(*window, 6, {1});
    panelinput::report(*window, 9, {1});  // queued behind the unanswered gas SMS
    ASSERT_TRUE(sms->wait_sms(1, 5s));

    // The window waits for the SMS in flight, which the library gives up
    // after 3 s without an answer byte; the queued one is dropped.
    window.reset();
    EXPECT_EQ(sms->sms().size(), 1u);
    EXPECT_EQ(debug().size(), 2u);
}

}  // namespace
