// SPDX-License-Identifier: MIT
// An alarm SMS the SMS daemon does not confirm is sent again until it is:
// refusing, silent, closing and absent daemons on private loopback addresses,
// with the retry schedule scaled down to milliseconds.
#include "wirelessalarmwidget.h"

#include "confighome.h"
#include "panelinput.h"
#include "twinklinglabel.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char GasText[] = "Gas leaking!!!";

class PanelSmsRetryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sms = std::make_unique<smssim::Simulator>();
        ASSERT_TRUE(sms->start());
        // Nothing listens on this address: the window runs without a gateway.
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        window =
            std::make_unique<WirelessAlarmWidget>(nowhere, QByteArray::fromStdString(sms->host()));
        window->setSmsRetrySchedule({100, 200, 400});
        line = window->findChild<QLabel *>(QStringLiteral("smsState"));
        current = window->findChild<QLineEdit *>(QStringLiteral("currentPhoneNumber"));
        ASSERT_TRUE(line && current);
    }

    void TearDown() override
    {
        sms->stop();
        window.reset();
        sms.reset();
    }

    bool lineSays(const char *text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return line->text().contains(QLatin1String(text)); },
                               timeoutMs);
    }

    // Requests the daemon confirmed, and all requests.
    size_t delivered() const
    {
        size_t n = 0;
        for (const smssim::Sms &s : sms->sms())
            n += s.mode == smssim::Mode::Normal;
        return n;
    }

    TempConfigHome configHome;
    std::unique_ptr<smssim::Simulator> sms;
    std::unique_ptr<WirelessAlarmWidget> window;
    QLabel *line = nullptr;
    QLineEdit *current = nullptr;
};

TEST_F(PanelSmsRetryTest, FailedSmsIsSentAgainUntilTheDaemonConfirmsIt)
{
    const struct {
        const char *name;
        smssim::Mode mode;  // Normal here: the daemon is absent
        bool absent;
    } failures[] = {
        {"daemon refuses", smssim::Mode::Refuse, false},
        {"daemon closes without an answer", smssim::Mode::Close, false},
        {"daemon never answers", smssim::Mode::Silent, false},
        {"no daemon", smssim::Mode::Normal, true},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        TearDown();
        SetUp();
        const std::string host = sms->host();
        if (f.absent)
            sms->stop();
        else
            sms->set_mode(f.mode);
        panelinput::apply(*window, QStringLiteral("13800138000"));
        panelinput::report(*window, 6, {1});
        ASSERT_TRUE(lineSays("not sent")) << line->text().toStdString();
        EXPECT_TRUE(line->text().contains(QLatin1String("next try in")))
            << line->text().toStdString();

        // The daemon mends: a later try on its own gets the SMS out, once.
        if (f.absent) {
            smssim::Options options;
            options.host = host;
            sms = std::make_unique<smssim::Simulator>(options);
            ASSERT_TRUE(sms->start());
        } else {
            sms->set_mode(smssim::Mode::Normal);
        }
        ASSERT_TRUE(lineSays("sent to 13800138000 at")) << line->text().toStdString();
        // The episode ends: the next case's panel, on the same state folder, starts anew.
        panelinput::report(*window, 6, {0});
        window.reset();  // nothing pending may go out after the confirmation
        EXPECT_EQ(delivered(), 1u);
        for (const smssim::Sms &s : sms->sms()) {
            EXPECT_EQ(s.phone, "13800138000");
            EXPECT_EQ(s.text, GasText);
        }
    }
}

TEST_F(PanelSmsRetryTest, AllClearDoesNotCancelAPendingSms)
{
    sms->set_mode(smssim::Mode::Refuse);
    panelinput::apply(*window, QStringLiteral("112"));
    panelinput::report(*window, 9, {1});
    ASSERT_TRUE(lineSays("not sent"));
    panelinput::report(*window, 9, {0});  // the intruder has left: still worth a message
    sms->set_mode(smssim::Mode::Normal);
    ASSERT_TRUE(lineSays("sent to 112"));
    EXPECT_EQ(delivered(), 1u);
    EXPECT_EQ(sms->sms().back().text, "Some body crack into your house!!!");
}

TEST_F(PanelSmsRetryTest, NextAlarmReportSendsAPendingSmsAtOnce)
{
    window->setSmsRetrySchedule({60 * 60 * 1000});  // no try on its own here
    sms->set_mode(smssim::Mode::Refuse);
    panelinput::apply(*window, QStringLiteral("112"));
    panelinput::report(*window, 6, {1});
    ASSERT_TRUE(lineSays("next try in 60 min"));
    sms->set_mode(smssim::Mode::Normal);
    panelinput::report(*window, 6, {1});  // same episode
    ASSERT_TRUE(lineSays("sent to 112"));
    EXPECT_EQ(delivered(), 1u);

    // A pending SMS of the last episode goes at the first report of a new one,
    // which adds no second SMS.
    sms->set_mode(smssim::Mode::Refuse);
    panelinput::report(*window, 6, {0});
    panelinput::report(*window, 6, {1});
    ASSERT_TRUE(lineSays("next try in 60 min"));
    panelinput::report(*window, 6, {0});
    sms->set_mode(smssim::Mode::Normal);
    panelinput::report(*window, 6, {1});
    ASSERT_TRUE(lineSays("sent to 112"));
    window.reset();
    EXPECT_EQ(delivered(), 2u);
}

// A flapping gas sensor: at most the cap of alarm SMS in the window, then one summary of the
// rest when it ends. The screen shows every episode: gas, the 24-hour zone, is never silenced.
TEST_F(PanelSmsRetryTest, AFloodOfAlarmsSendsAtMostTheCapThenOneSummary)
{
    window->setAlarmCap(6, 3000);
    panelinput::apply(*window, QStringLiteral("112"));
    auto *gas = window->findChild<TwinklingLabel *>(QStringLiteral("gasSensorLabel"));
    ASSERT_TRUE(gas);
    for (int pair = 0; pair < 20; ++pair) {
        line->clear();  // what the panel writes next is this episode's
        panelinput::report(*window, 6, {1});
        EXPECT_TRUE(gas->isTwinkling()) << pair;
        if (pair < 6) {
            ASSERT_TRUE(lineSays("sent to 112")) << pair << ": " << line->text().toStdString();
        }
        panelinput::report(*window, 6, {0});
        EXPECT_FALSE(gas->isTwinkling()) << pair;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return sms->sms().size() >= 7; }, 10000));
    const std::vector<smssim::Sms> sent = sms->sms();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(sent[i].text, GasText);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Alarm panel: 14 more gas alarms since \\d\\d:\\d\\d$"))
            .match(QString::fromStdString(sent[6].text))
            .hasMatch())
        << sent[6].text;
    ASSERT_TRUE(lineSays("sent to 112"));
    EXPECT_EQ(sms->sms().size(), 7u);
}

TEST_F(PanelSmsRetryTest, SilentDaemonAndManyEpisodesQueueNoBacklog)
{
    sms->set_mode(smssim::Mode::Silent);
    panelinput::apply(*window, QStringLiteral("112"));
    for (int i = 0; i < 100; ++i) {
        panelinput::report(*window, 6, {1});
        panelinput::report(*window, 9, {1});
        panelinput::report(*window, 6, {0});
        panelinput::report(*window, 9, {0});
    }
    // One request per kind reached the daemon; the episodes added none.
    ASSERT_TRUE(sms->wait_sms(2, 5s));
    EXPECT_EQ(sms->sms().size(), 2u);

    sms->set_mode(smssim::Mode::Normal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered() == 2; }, 15000));
    ASSERT_TRUE(lineSays("sent to 112"));
    window.reset();
    EXPECT_EQ(delivered(), 2u) << "exactly one delivered SMS per kind";
}

TEST_F(PanelSmsRetryTest, NumberThatCannotBeSentIsNotApplied)
{
    panelinput::apply(*window, QStringLiteral("13800138000"));
    for (const char *bad : {"138-0013-8000", "138\n0013", "138\r0013"}) {
        SCOPED_TRACE(bad);
        panelinput::apply(*window, QString::fromLatin1(bad));
        EXPECT_EQ(current->text(), QStringLiteral("13800138000")) << "the previous number stays";
        EXPECT_TRUE(line->text().contains(QLatin1String("not applied")))
            << line->text().toStdString();
    }
    panelinput::report(*window, 6, {1});
    ASSERT_TRUE(lineSays("sent to 13800138000"));
}

TEST_F(PanelSmsRetryTest, ClearedNumberDropsThePendingSms)
{
    sms->set_mode(smssim::Mode::Refuse);
    panelinput::apply(*window, QStringLiteral("112"));
    panelinput::report(*window, 6, {1});
    ASSERT_TRUE(lineSays("not sent"));
    panelinput::apply(*window, QString());
    sms->set_mode(smssim::Mode::Normal);
    ASSERT_TRUE(lineSays("no number applied"));
    window.reset();
    EXPECT_EQ(delivered(), 0u);
}

}  // namespace
