// SPDX-License-Identifier: MIT
// More than one phone: alarm and trouble SMS go to the alarm number and to each number of
// alarmpanel --sms-to. The core with the alarm number 100 and the recipients 200 and 300, the
// SMS simulator failing one number: the others get their SMS, a stalled phone holds back only
// its own, each recipient gets one delivered SMS per episode, and the line and the history name
// who is still owed; trouble and duress SMS reach them too. The real program: SMS owed to two
// recipients when it was killed go out after the restart; the command line's table of inputs;
// a running panel told of a new list.
#include "alarmsms.h"
#include "jobthread.h"
#include "panelcore.h"
#include "panelprocess.h"
#include "panelstore.h"
#include "usercode.h"

#include "confighome.h"

#include <gateway_sim.h>
#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char GasText[] = "Gas leaking!!!";
const char IntrusionText[] = "Some body crack into your house!!!";

class RecipientsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = std::make_unique<TempConfigHome>();
        sms = std::make_unique<smssim::Simulator>();
        ASSERT_TRUE(sms->start());
        PanelStore store(home->databaseFile());
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        for (const char *n : {"200", "300"})
            ASSERT_TRUE(store.addSmsRecipient(QLatin1String(n), AlarmSms::MaxRecipients, &error));
        store.close();
        core =
            std::make_unique<PanelCore>(QByteArray::fromStdString(loopback::random_loopback_host()),
                                        QByteArray::fromStdString(sms->host()));
        core->setSmsRetrySchedule({100});
        core->applyNumber(QStringLiteral("100"));
        events = std::make_unique<QSignalSpy>(core->outbox(), &AlarmSms::event);
    }

    void TearDown() override
    {
        core.reset();
        sms->stop();
        sms.reset();
        home.reset();
    }

    // SMS of the text that the daemon confirmed to phone.
    size_t delivered(const std::string &phone, const char *text) const
    {
        size_t n = 0;
        for (const smssim::Sms &s : sms->sms())
            n += s.phone == phone && s.mode == smssim::Mode::Normal && s.text == text;
        return n;
    }
    bool deliveredWithin(const std::string &phone, const char *text, size_t count)
    {
        return QTest::qWaitFor([&] { return delivered(phone, text) >= count; }, 10000);
    }

    // The outbox's events so far, in their order.
    QStringList said() const
    {
        QStringList all;
        for (const QList<QVariant> &e : *events)
            all << e.at(0).toString();
        return all;
    }
    bool saidWithin(const QString &what)
    {
        return QTest::qWaitFor([&] { return said().contains(what); }, 10000);
    }

    std::unique_ptr<TempConfigHome> home;
    std::unique_ptr<smssim::Simulator> sms;
    std::unique_ptr<PanelCore> core;
    std::unique_ptr<QSignalSpy> events;
};

TEST_F(RecipientsTest, ARefusedPhoneHoldsBackNoOtherAndEachGetsOneSmsPerEpisode)
{
    sms->set_mode_for("300", smssim::Mode::Refuse);
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    ASSERT_TRUE(deliveredWithin("100", GasText, 1));
    ASSERT_TRUE(deliveredWithin("200", GasText, 1));
    ASSERT_TRUE(
        saidWithin(QStringLiteral("gas SMS to 300 failed (the SMS daemon did not confirm it)")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core->smsLine().startsWith(QLatin1String("SMS (gas): not sent to 300 ")); },
        10000))
        << core->smsLine().toStdString();

    // More reports of the episode add nothing; the next episode goes to 100 and 200, and 300,
    // whose SMS of the first is still owed, gets no second one.
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    core->sensorReport(SensorKind::Gas, false, 0x0004);
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    ASSERT_TRUE(deliveredWithin("100", GasText, 2));
    ASSERT_TRUE(deliveredWithin("200", GasText, 2));
    sms->set_mode_for("300", smssim::Mode::Normal);
    ASSERT_TRUE(saidWithin(QStringLiteral("gas SMS to 300 sent")));
    core.reset();  // nothing still pending may go out after this
    EXPECT_EQ(delivered("100", GasText), 2u);
    EXPECT_EQ(delivered("200", GasText), 2u);
    EXPECT_EQ(delivered("300", GasText), 1u);
    // The history tells each recipient's SMS apart: 300 was queued once.
    PanelStore reader(home->databaseFile());
    QString error;
    ASSERT_TRUE(reader.open(&error, true)) << error.toStdString();
    QStringList queued;
    for (const PanelStore::Event &e : reader.events(0, 0, &error))
        if (e.what.startsWith(QLatin1String("gas SMS to ")) &&
            e.what.endsWith(QLatin1String("queued")))
            queued << e.what;
    EXPECT_EQ(queued, (QStringList{QStringLiteral("gas SMS to 100 queued"),
                                   QStringLiteral("gas SMS to 200 queued"),
                                   QStringLiteral("gas SMS to 300 queued"),
                                   QStringLiteral("gas SMS to 100 queued"),
                                   QStringLiteral("gas SMS to 200 queued")}));
}

TEST_F(RecipientsTest, AStalledPhoneHoldsBackOnlyItsOwnSmsAndTheLineNamesItAsOwed)
{
    // An answer that never ends: TEXTER_SendSMS gives up after 10 s, time enough for the
    // others' SMS however slow the disk's commits are.
    sms->set_mode_for("300", smssim::Mode::TrickleEndless);
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<smssim::Sms> all = sms->sms();
            return std::any_of(all.begin(), all.end(),
                               [](const smssim::Sms &s) { return s.phone == "300"; });
        },
        10000));
    // While the daemon keeps 300's send waiting, the next alarm reaches the others.
    core->sensorReport(SensorKind::Presence, true, 0x0002);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !said().filter(QStringLiteral("intrusion SMS to 100 sent")).isEmpty() &&
                   !said().filter(QStringLiteral("intrusion SMS to 200 sent")).isEmpty();
        },
        10000))
        << said().join(QLatin1Char('\n')).toStdString();
    const QStringList before = said();
    EXPECT_TRUE(before.filter(QStringLiteral("gas SMS to 300 failed")).isEmpty())
        << before.join(QLatin1Char('\n')).toStdString();
    for (const QString &sent :
         before.filter(QRegularExpression(QStringLiteral("^intrusion SMS to [12]00 sent"))))
        EXPECT_TRUE(sent.contains(QLatin1String("; owed to ")) &&
                    sent.endsWith(QLatin1String("300")))
            << sent.toStdString();
    EXPECT_TRUE(core->smsLine().endsWith(QLatin1String("; owed to 300")))
        << core->smsLine().toStdString();

    sms->set_mode_for("300", smssim::Mode::Normal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered("300", GasText) == 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered("300", IntrusionText) == 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return core->smsLine().startsWith(QLatin1String("SMS (")) &&
                   !core->smsLine().contains(QLatin1String("owed")) &&
                   core->smsLine().contains(QLatin1String("sent to 300 at"));
        },
        20000))
        << core->smsLine().toStdString();
    for (const char *phone : {"100", "200", "300"}) {
        EXPECT_EQ(delivered(phone, GasText), 1u) << phone;
        EXPECT_EQ(delivered(phone, IntrusionText), 1u) << phone;
    }
}

TEST_F(RecipientsTest, ANumberTakenOffTheListWhileOwedGetsNothingMore)
{
    sms->set_mode_for("300", smssim::Mode::Refuse);
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    ASSERT_TRUE(
        saidWithin(QStringLiteral("gas SMS to 300 failed (the SMS daemon did not confirm it)")));
    {
        PanelStore store(home->databaseFile());
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        ASSERT_TRUE(store.removeSmsRecipient(QStringLiteral("300"), &error));
    }
    core->reloadUsers();  // what alarmpanel --sms-to remove asks of a running panel
    ASSERT_TRUE(saidWithin(QStringLiteral("gas SMS to 300 dropped: no longer a recipient")));
    sms->set_mode_for("300", smssim::Mode::Normal);
    core->sensorReport(SensorKind::Gas, false, 0x0004);
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    ASSERT_TRUE(deliveredWithin("100", GasText, 2));
    ASSERT_TRUE(deliveredWithin("200", GasText, 2));
    core.reset();
    EXPECT_EQ(delivered("300", GasText), 0u);
    PanelStore reader(home->databaseFile());
    QString error;
    ASSERT_TRUE(reader.open(&error, true));
    EXPECT_TRUE(reader.outbox(&error).empty());
}

TEST_F(RecipientsTest, TroubleAndDuressSmsReachEveryRecipient)
{
    // Their recipients' slots are the highest numbers of AlarmSms::Kind. No outbox: the
    // numbers are in place before the first send.
    AlarmSms outbox(QByteArray::fromStdString(sms->host()));
    outbox.setNumber(QStringLiteral("100"));
    outbox.setRecipients({QStringLiteral("200"), QStringLiteral("300")});
    QSignalSpy spy(&outbox, &AlarmSms::event);
    const auto sentWithin = [&](const QString &sent) {
        // The event may name the ones still owed after it.
        return QTest::qWaitFor(
            [&] {
                return std::any_of(spy.begin(), spy.end(), [&](const QList<QVariant> &e) {
                    return e.at(0).toString().startsWith(sent);
                });
            },
            10000);
    };
    const struct {
        AlarmSms::Kind kind;
        const char *text;
    } cases[] = {
        {AlarmSms::Trouble, "Alarm panel trouble: gateway lost"},
        {AlarmSms::Duress, "Alarm panel: disarmed under duress"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(outbox.send(c.kind, c.text));
        for (const char *phone : {"100", "200", "300"}) {
            ASSERT_TRUE(deliveredWithin(phone, c.text, 1)) << phone;
            ASSERT_TRUE(sentWithin(
                QStringLiteral("%1 SMS to %2 sent").arg(AlarmSms::kindName(c.kind), phone)))
                << phone;
        }
        EXPECT_FALSE(outbox.busy(c.kind));
    }
}

// The program with the alarm number 112 and the recipients 200 and 300.
class RecipientsProcessTest : public PanelProcessTest
{
protected:
    void SetUp() override
    {
        QSettings settings(QString::fromStdString(settingsFile), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("phone"), QStringLiteral("112"));
        settings.setValue(QStringLiteral("codes/kdfIterations"), 1000);
        settings.sync();
        ASSERT_TRUE(gateway.start());
        ASSERT_TRUE(sms.start());
    }

    void start()
    {
        startPanel(gateway.host(), sms.host());
        ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
    }

    std::vector<PanelStore::OutboxEntry> outbox()
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        EXPECT_TRUE(store.open(&error, true)) << error.toStdString();
        return store.outbox(&error);
    }

    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
};

TEST_F(RecipientsProcessTest, SmsOwedToTwoRecipientsAtAKillGoOutOnceAfterTheRestart)
{
    ASSERT_EQ(cli({"--sms-to", "add", "200"}), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--sms-to", "add", "300"}), 0) << cliErr.toStdString();
    // Answers that never end: the sends are under way when the panel is killed.
    sms.set_mode_for("200", smssim::Mode::TrickleEndless);
    sms.set_mode_for("300", smssim::Mode::TrickleEndless);
    start();
    ASSERT_TRUE(loggedWithin("alarm and trouble SMS also to: 200, 300"));
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 112 sent"));
    // Both requests reached the daemon, which answers neither: the outbox holds them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sms.texts_to("200").size() == 1 && sms.texts_to("300").size() == 1; }, 10000));
    ::kill(panel.pid(), SIGKILL);
    ASSERT_TRUE(panel.wait(10s));
    ASSERT_TRUE(gateway.wait_registered(0, 10s));
    std::set<std::string> owed;
    for (const PanelStore::OutboxEntry &e : outbox()) {
        EXPECT_TRUE(AlarmSms::isRecipientSlot(e.kind)) << e.kind;
        EXPECT_EQ(AlarmSms::baseKind(e.kind), AlarmSms::Gas);
        owed.insert(e.phone.toStdString());
    }
    EXPECT_EQ(owed, (std::set<std::string>{"200", "300"}));

    sms.set_mode_for("200", smssim::Mode::Normal);
    sms.set_mode_for("300", smssim::Mode::Normal);
    start();
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 200 sent"));
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 300 sent"));
    // The report of the unexpected stop goes to all three.
    for (const char *phone : {"112", "200", "300"})
        ASSERT_TRUE(
            loggedWithin(std::string("<6>alarmpanel.sms: trouble SMS to ") + phone + " sent"));
    ::kill(panel.pid(), SIGTERM);
    ASSERT_TRUE(panel.wait(20s));
    EXPECT_TRUE(outbox().empty());
    const std::string repeat = std::string(GasText) + " (repeat after restart)";
    for (const char *phone : {"200", "300"}) {
        const std::vector<std::string> texts = sms.texts_to(phone);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), repeat), 1) << phone;
    }
    const std::vector<std::string> to112 = sms.texts_to("112");
    EXPECT_EQ(std::count(to112.begin(), to112.end(), std::string(GasText)), 1);
    EXPECT_EQ(std::count(to112.begin(), to112.end(), repeat), 0);
}

TEST_F(RecipientsProcessTest, NumbersAreAddedListedAndRemovedAndARunningPanelFollows)
{
    runSteps({
        {{"--sms-to", "list"}, 0, "", ""},
        {{"--sms-to", "add", "+4917612345678"}, 0, nullptr, ""},
        {{"--sms-to", "add", "200"}, 0, nullptr, ""},
        {{"--sms-to", "add", "200"}, 1, nullptr, "200 is on the list already"},
        {{"--sms-to", "add", "300"}, 0, nullptr, ""},
        {{"--sms-to", "add", "400"}, 0, nullptr, ""},
        {{"--sms-to", "add", "500"}, 0, nullptr, ""},
        {{"--sms-to", "add", "600"}, 1, nullptr, "the list holds 5 numbers at most"},
        {{"--sms-to", "add", "12-34"}, 2, nullptr, "digits only"},
        {{"--sms-to", "add", ""}, 2, nullptr, "3 to 20 digits"},
        {{"--sms-to", "add"}, 2, nullptr, "--sms-to add needs a number"},
        {{"--sms-to", "drop", "200"}, 2, nullptr, "--sms-to needs add, remove or list"},
        {{"--sms-to", "list", "200"}, 2, nullptr, "takes no argument"},
        {{"--sms-to", "list", "--sms-from", "list"}, 2, nullptr, "do not go together"},
        {{"--sms-to", "remove", "700"}, 1, nullptr, "700 is not on the list"},
        {{"--sms-to", "remove", "+4917612345678"}, 0, nullptr, ""},
        {{"--sms-to", "remove", "500"}, 0, nullptr, ""},
        {{"--sms-to", "list"}, 0, "200\n300\n400\n", ""},
        // The other list is a list of its own.
        {{"--sms-from", "list"}, 0, "", ""},
    });

    // A recipient may command; one taken off the list while the panel runs gets nothing more.
    ASSERT_EQ(cli({"--user", "add", "anna"}, "1234\n"), 0) << cliErr.toStdString();
    start();
    ASSERT_TRUE(sms.wait_receivers(1, 20s));
    ASSERT_TRUE(loggedWithin("SMS commands: receiver registered"));
    sms.push(smssim::incoming_sms_line("300", "2026/12/13,21:03:05", "1234 DISARM"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sms.texts_to("300").empty(); }, 10000));
    EXPECT_EQ(sms.texts_to("300")[0].rfind("Alarm panel: disarmed by anna at ", 0), 0u);
    ASSERT_EQ(cli({"--sms-to", "remove", "300"}), 0) << cliErr.toStdString();
    ASSERT_TRUE(loggedWithin("alarm and trouble SMS also to: 200, 400"));
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    for (const char *phone : {"112", "200", "400"})
        ASSERT_TRUE(loggedWithin(std::string("<6>alarmpanel.sms: gas SMS to ") + phone + " sent"));
    ::kill(panel.pid(), SIGTERM);
    ASSERT_TRUE(panel.wait(20s));
    EXPECT_EQ(sms.texts_to("300").size(), 1u);
    EXPECT_FALSE(log().contains(QLatin1String("1234")));
}

}  // namespace
