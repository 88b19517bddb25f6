// SPDX-License-Identifier: MIT
// SMS commands: the parser alone (a table of texts), and the panel's core with a user (anna
// 1234), the alarm number 100, a number added with --sms-from (200), a stranger (300) and the
// SMS simulator on a private loopback address pushing what the board's daemon pushes: senders
// x codes x commands x states with each answer's text, the lock across the keypad and SMS, the
// answers' hourly limit, strangers and bad input, the receiver's loss and return, and answers
// kept in the outbox across a restart.
#include "alarmsms.h"
#include "jobthread.h"
#include "panelcore.h"
#include "panelstore.h"
#include "smscommand.h"
#include "smscommands.h"
#include "usercode.h"

#include "confighome.h"
#include "coredoor.h"
#include "storedhistory.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using S = ArmState;
using V = SmsCommand::Verb;

TEST(SmsCommandParser, ReadsCodeAndCommandAndNothingElse)
{
    const struct {
        QByteArray text;
        V verb;
        const char *code;
    } cases[] = {
        {"1234 ARM", V::ArmAway, "1234"},
        {"  1234   arm  ", V::ArmAway, "1234"},
        {"12345678 Home", V::ArmHome, "12345678"},
        {"1234\tDISARM", V::Disarm, "1234"},
        {"0000 status", V::Status, "0000"},
        {"1234 TeSt", V::Test, "1234"},
        {"1234ARM", V::None, ""},
        {"123 ARM", V::None, ""},  // a code has 4 to 8 digits
        {"123456789 ARM", V::None, ""},
        {"1234 ARM NOW", V::None, ""},
        {"1234 ARMED", V::None, ""},
        {"ARM 1234", V::None, ""},
        {"1234", V::None, ""},
        {"", V::None, ""},
        {"12a4 ARM", V::None, ""},
        {QByteArray("1234 ARM\0", 9), V::None, ""},  // NUL
        {"1234 ARM\r", V::None, ""},  // a control byte
        {"1234\x01 ARM", V::None, ""},
        {"1234 \xC3\x84RM", V::None, ""},  // not ASCII
        {QByteArray("1234 ARM") + QByteArray(60, ' '), V::None, ""},  // longer than the bound
        {QByteArray(64 * 1024, '1'), V::None, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.left(40).toPercentEncoding().toStdString());
        const SmsCommand got = parseSmsCommand(c.text);
        EXPECT_EQ(got.verb, c.verb);
        EXPECT_EQ(got.code, QByteArray(c.code));
    }
    for (const char *good : {"100", "+4917612345678", "12345678901234567890"})
        EXPECT_TRUE(isSmsSenderNumber(good)) << good;
    for (const char *bad :
         {"", "12", "+", "+12", "123456789012345678901", "10-0", "abc", "1 00", "+49+1"})
        EXPECT_FALSE(isSmsSenderNumber(bad)) << bad;
}

TEST(SmsCommandAnswers, OnePlainPartForEveryOutcomeAndNoneForTheGuesser)
{
    using O = PanelCore::Outcome;
    const int64_t at = QDateTime(QDate(2026, 12, 13), QTime(21, 3)).toMSecsSinceEpoch();
    const QString longStatus = QStringLiteral("disarmed; gateway connected; sensors: ") +
                               QString(200, QChar(0x00C4)) + QStringLiteral("; last alarm gas");
    const struct {
        V verb;
        PanelCore::Answer answer;
        QString status;
        const char *text;  // nullptr: no answer
    } cases[] = {
        {V::ArmAway,
         {O::Done, S::Arming, QStringLiteral("anna"),
          QStringLiteral("armed away by anna (exit delay 30 s)")},
         {},
         "Alarm panel: armed away by anna at 21:03 (exit delay 30 s)"},
        {V::Disarm,
         {O::Done, S::Disarmed, QStringLiteral("anna"), QStringLiteral("disarmed by anna")},
         {},
         "Alarm panel: disarmed by anna at 21:03"},
        {V::ArmHome,
         {O::NotAllowed, S::ArmedHome, QStringLiteral("anna"),
          QStringLiteral("already armed home")},
         {},
         "Alarm panel: not done, already armed home"},
        {V::Test,
         {O::Done, S::Disarmed, QStringLiteral("anna"), QStringLiteral("test SMS sent")},
         {},
         "Alarm panel: test SMS sent by anna at 21:03"},
        {V::Status,
         {O::Done, S::Disarmed, QStringLiteral("anna"), QStringLiteral("disarmed")},
         QStringLiteral("disarmed; gateway connected; sensors 1 presence, 1 gas, all present; "
                        "last alarm gas 20:55"),
         "Alarm panel: disarmed; gateway connected; sensors 1 presence, 1 gas, all present; last "
         "alarm gas 20:55"},
        {V::Disarm, {O::WrongCode, S::ArmedAway, {}, QStringLiteral("wrong code")}, {}, nullptr},
        {V::Disarm, {O::Locked, S::ArmedAway, {}, QStringLiteral("locked")}, {}, nullptr},
        {V::Status, {O::NoUsers, S::ArmedAway, {}, QStringLiteral("no users")}, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer.message.toStdString());
        const QByteArray text = SmsCommands::answerText(c.verb, c.answer, c.status, at);
        EXPECT_EQ(text, QByteArray(c.text ? c.text : ""));
    }
    // Cut to one part with room for the outbox's suffixes, every character plain ASCII.
    const QByteArray cut = SmsCommands::answerText(
        V::Status, {O::Done, S::Disarmed, QStringLiteral("anna"), {}}, longStatus, at);
    EXPECT_EQ(cut.size(), SmsCommands::MaxAnswer);
    EXPECT_LE(cut.size() + qsizetype(sizeof(AlarmSms::RepeatSuffix)) - 1 +
                  qsizetype(sizeof(" (raised 21:03:05)")) - 1,
              160);
    for (const char c : cut)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F);
}

// The core with anna (1234), the alarm number 100, 200 allowed to command, the SMS simulator and
// a clock the test moves; the receiver registered.
class SmsCommandsTest : public ::testing::Test
{
protected:
    static constexpr int64_t Start = 1'800'000'000'000;

    void SetUp() override
    {
        home = std::make_unique<TempConfigHome>();
        sms = std::make_unique<smssim::Simulator>();
        ASSERT_TRUE(sms->start());
        {
            QSettings settings(home->settingsFile(), QSettings::NativeFormat);
            settings.setValue(QStringLiteral("arming/exitDelay"), 30);
        }
        PanelStore store(home->databaseFile());
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        ASSERT_TRUE(store.addUser({QStringLiteral("anna"), hashCode("1234", 1000), false}, &error));
        ASSERT_TRUE(store.addSmsSender(QStringLiteral("200"), SmsCommands::MaxSenders, &error));
        for (const PanelStore::OutboxEntry &e : outboxAtStart)
            ASSERT_TRUE(store.put(e, &error));
        store.close();
        start();
    }

    void TearDown() override
    {
        sms->stop();
        core.reset();
        sms.reset();
        home.reset();
    }

    void start()
    {
        core =
            std::make_unique<PanelCore>(QByteArray::fromStdString(loopback::random_loopback_host()),
                                        QByteArray::fromStdString(sms->host()));
        core->setClock([this] { return now; });
        core->smsCommands()->setClock([this] { return now; });
        core->setSmsRetrySchedule({100});
        ASSERT_TRUE(QTest::qWaitFor([&] { return core->hasUsers(); }, 5000));
        ask(PanelCore::Action::SetNumber, "1234", QStringLiteral("100"));
        ASSERT_EQ(core->number(), QStringLiteral("100"));
        ASSERT_TRUE(sms->wait_receivers(1, std::chrono::seconds(5)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return core->smsCommands()->line() == QLatin1String("SMS commands: listening"); },
            5000));
    }

    PanelCore::Answer ask(PanelCore::Action action, const char *code, const QString &number = {})
    {
        return askDoor(*core, action, code, PanelCore::Via::Keypad, number);
    }

    // Pushes one SMS as the board's daemon does and waits until the panel has taken it in
    // (and, for a command, until its code was checked and its answer queued).
    void push(const char *from, const std::string &text)
    {
        QSignalSpy handled(core->smsCommands(), &SmsCommands::handled);
        ASSERT_EQ(sms->push(smssim::incoming_sms_line(from, "2026/12/13,21:03:05", text)), 1u);
        ASSERT_TRUE(handled.wait(5000)) << text;
    }

    // Waits for the count of SMS to phone.
    bool receives(const std::string &phone, size_t count)
    {
        return QTest::qWaitFor([&] { return sms->texts_to(phone).size() >= count; }, 5000);
    }

    std::vector<PanelStore::Event> history() { return storedHistory(*core, home->databaseFile()); }

    std::vector<PanelStore::OutboxEntry> outboxAtStart;
    std::unique_ptr<TempConfigHome> home;
    std::unique_ptr<smssim::Simulator> sms;
    std::unique_ptr<PanelCore> core;
    int64_t now = Start;
};

TEST_F(SmsCommandsTest, SendersCodesCommandsAndStates)
{
    const QString hour = QDateTime::fromMSecsSinceEpoch(Start).toString(QStringLiteral("HH:mm"));
    const std::string at = hour.toStdString();
    const struct {
        const char *from;
        const char *text;
        S after;
        std::string answer;  // empty: none
    } steps[] = {
        {"300", "1234 DISARM", S::ArmedAway, ""},  // a stranger with the right code
        {"100", "1235 DISARM", S::ArmedAway, ""},  // a wrong code
        {"100", "1234 disarm", S::Disarmed, "Alarm panel: disarmed by anna at " + at},
        {"200", "  1234   HOME ", S::ArmedHome, "Alarm panel: armed home by anna at " + at},
        {"200", "1234 HOME", S::ArmedHome, "Alarm panel: not done, already armed home"},
        {"100", "1234 STATUS", S::ArmedHome,
         "Alarm panel: armed home; gateway connecting; sensors none seen yet; no alarm since " +
             at},
        {"200", "hello", S::ArmedHome, ""},  // no command
        {"300", "1234 ARM", S::ArmedHome, ""},
        {"200", "1234 DISARM", S::Disarmed, "Alarm panel: disarmed by anna at " + at},
        {"100", "1234 Arm", S::Arming,
         "Alarm panel: armed away by anna at " + at + " (exit delay 30 s)"},
        {"100", "1234 TEST", S::Arming, "Alarm panel: test SMS sent by anna at " + at},
    };
    std::map<std::string, std::vector<std::string>> expected;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.from) + ": " + s.text);
        push(s.from, s.text);
        EXPECT_TRUE(QTest::qWaitFor([&] { return core->state() == s.after; }, 5000));
        if (s.answer.empty())
            continue;
        expected[s.from].push_back(s.answer);
        // Each answer has gone before the next command: one slot per number.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto got = sms->texts_to(s.from);
                return std::count(got.begin(), got.end(), s.answer) ==
                       std::count(expected[s.from].begin(), expected[s.from].end(), s.answer);
            },
            5000));
    }
    // TEST sent the test SMS to the alarm number too.
    expected["100"].push_back("Alarm panel test message");
    ASSERT_TRUE(receives("100", expected["100"].size()));
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(sms->texts_to("100")), sorted(expected["100"]));
    EXPECT_EQ(sms->texts_to("200"), expected["200"]);
    EXPECT_TRUE(sms->texts_to("300").empty());
    for (const auto &s : sms->sms())
        EXPECT_LE(s.text.size(), 160u) << s.text;

    // The history: the stranger by number and via sms, the commands by anna via sms; never a
    // code, never the stranger's text.
    int strangers = 0;
    bool disarmedBySms = false;
    for (const PanelStore::Event &e : history()) {
        EXPECT_FALSE(e.what.contains(QLatin1String("1234"))) << e.what.toStdString();
        EXPECT_FALSE(e.what.contains(QLatin1String("DISARM"))) << e.what.toStdString();
        if (e.user == QLatin1String("300")) {
            ++strangers;
            EXPECT_EQ(e.via, QStringLiteral("sms"));
        }
        disarmedBySms = disarmedBySms || (e.what == QLatin1String("disarmed") &&
                                          e.user == QLatin1String("anna") && e.via == "sms");
    }
    EXPECT_EQ(strangers, 2);
    EXPECT_TRUE(disarmedBySms);
}

TEST_F(SmsCommandsTest, TheLockCountsKeypadAndSmsAndSilencesSms)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(PanelCore::Action::Disarm, "5555").outcome, PanelCore::Outcome::WrongCode);
    push("100", "5555 DISARM");
    push("200", "5556 STATUS");
    // Locked: the right code by SMS gets nothing, and neither does the keypad.
    push("100", "1234 DISARM");
    push("100", "1234 STATUS");
    EXPECT_EQ(ask(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Locked);
    EXPECT_EQ(core->state(), S::ArmedAway);
    // The lock's trouble SMS to the alarm number is all that went.
    ASSERT_TRUE(receives("100", 1));
    now += 90'000;
    push("100", "1234 DISARM");
    EXPECT_TRUE(QTest::qWaitFor([&] { return core->state() == S::Disarmed; }, 5000));
    ASSERT_TRUE(receives("100", 2));
    const std::vector<std::string> to100 = sms->texts_to("100");
    EXPECT_NE(to100[0].find("code entry locked after 5 wrong codes"), std::string::npos);
    EXPECT_EQ(to100[1].rfind("Alarm panel: disarmed by anna at ", 0), 0u);
    EXPECT_TRUE(sms->texts_to("200").empty());
}

TEST_F(SmsCommandsTest, TenAnswersAnHourPerNumberThenNothingUntilTheHourIsOver)
{
    for (int i = 1; i <= SmsCommands::AnswersPerHour; ++i) {
        push("200", "1234 STATUS");
        ASSERT_TRUE(receives("200", size_t(i)));
        now += 1000;
    }
    push("200", "1234 STATUS");
    push("200", "1234 STATUS");
    // Another number has its own count.
    push("100", "1234 STATUS");
    ASSERT_TRUE(receives("100", 1));
    EXPECT_EQ(sms->texts_to("200").size(), size_t(SmsCommands::AnswersPerHour));
    int heldBack = 0;
    for (const PanelStore::Event &e : history())
        heldBack += e.what.startsWith(QLatin1String("answer SMS held back")) && e.user == "200";
    EXPECT_EQ(heldBack, 1);
    now += 3600 * 1000;
    push("200", "1234 STATUS");
    EXPECT_TRUE(receives("200", size_t(SmsCommands::AnswersPerHour) + 1));
}

TEST_F(SmsCommandsTest, StrangersAndBadInputGetNothingAndStayBounded)
{
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, gap.restart()); });
    gap.start();
    ticker.start();
    // A flood from a stranger, one push of many lines.
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += smssim::incoming_sms_line("300", "t", "1234 DISARM");
    QSignalSpy handled(core->smsCommands(), &SmsCommands::handled);
    sms->push(flood);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() >= 1000; }, 10000));
    // Bad input from the daemon, then a command that must still be answered.
    const std::string bad[] = {
        smssim::incoming_sms_line("100", "t", std::string(64 * 1024 - 100, 'A')),
        smssim::incoming_sms_line("100", "t", std::string("1234 DIS\0ARM", 12)),
        smssim::incoming_sms_line("100", "t", "1234 \x01\x1b[2J DISARM"),
        smssim::incoming_sms_line("not a number", "t", "1234 DISARM"),
        smssim::incoming_sms_line("", "t", "1234 DISARM"),
        "$GS:66:100-1234 DISARM\n",  // a field missing: the library drops it
        "$GS:66:100-t-1234 DISARM-more\n",
        std::string("$GS:66:100-t-") + std::string(70 * 1024, '9') + "\n",  // over the line bound
    };
    for (const std::string &b : bad)
        sms->push(b);
    push("100", "1234 STATUS");
    ASSERT_TRUE(receives("100", 1));
    ticker.stop();
    EXPECT_EQ(core->state(), S::ArmedAway);
    EXPECT_EQ(sms->texts_to("100").size(), 1u);
    EXPECT_EQ(sms->texts_to("100")[0].rfind("Alarm panel: armed away;", 0), 0u);
    EXPECT_TRUE(sms->texts_to("300").empty());
    // The history holds a bounded number of ignored SMS, none of their texts.
    int ignored = 0;
    for (const PanelStore::Event &e : history()) {
        if (e.what.contains(QLatin1String("ignored"))) {
            ++ignored;
            EXPECT_EQ(e.via, QStringLiteral("sms"));
        }
        EXPECT_FALSE(e.what.contains(QLatin1String("1234"))) << e.what.toStdString();
        EXPECT_FALSE(e.what.contains(QLatin1String("AAAA")));
    }
    EXPECT_EQ(ignored, SmsCommands::RecordsPerWindow);
    // The event loop went on meanwhile (a generous bound: this is no benchmark).
    EXPECT_LT(longest, 2000);
}

TEST_F(SmsCommandsTest, TheReceiverRegistersAgainAfterTheDaemonClosedIt)
{
    QSignalSpy line(core->smsCommands(), &SmsCommands::lineChanged);
    sms->close_clients();
    ASSERT_TRUE(line.wait(5000));
    EXPECT_EQ(line.last().at(0).toString(),
              QStringLiteral("SMS commands: not connected, retrying"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core->smsCommands()->line() == QLatin1String("SMS commands: listening"); },
        5000));
    ASSERT_TRUE(sms->wait_receivers(1, std::chrono::seconds(5)));
    push("200", "1234 DISARM");
    EXPECT_TRUE(QTest::qWaitFor([&] { return core->state() == S::Disarmed; }, 5000));
    EXPECT_TRUE(receives("200", 1));
    bool lost = false;
    bool again = false;
    for (const PanelStore::Event &e : history()) {
        lost = lost || e.what.contains(QLatin1String("connection to the SMS daemon lost"));
        again = again || e.what.contains(QLatin1String("listening again"));
    }
    EXPECT_TRUE(lost);
    EXPECT_TRUE(again);
}

// Answers still in the outbox at the start: a recent one goes to its own number, one older than
// 10 minutes is dropped.
class SmsAnswersAtStartTest : public SmsCommandsTest
{
protected:
    void SetUp() override
    {
        outboxAtStart = {
            {AlarmSms::answerKind(0), Start - 60 * 1000, "Alarm panel: disarmed by anna at 21:03",
             false, "200"},
            {AlarmSms::answerKind(1), Start - 11 * 60 * 1000, "Alarm panel: old", false, "100"},
        };
        SmsCommandsTest::SetUp();
    }
};

TEST_F(SmsAnswersAtStartTest, ARecentAnswerGoesToItsNumberAnOldOneIsDropped)
{
    ASSERT_TRUE(receives("200", 1));
    EXPECT_EQ(sms->texts_to("200")[0].rfind("Alarm panel: disarmed by anna at 21:03", 0), 0u);
    push("100", "1234 STATUS");
    ASSERT_TRUE(receives("100", 1));
    for (const std::string &t : sms->texts_to("100"))
        EXPECT_EQ(t.find("old"), std::string::npos);
    bool expired = false;
    for (const PanelStore::Event &e : history())
        expired = expired || (e.what.startsWith(QLatin1String("answer SMS raised at")) &&
                              e.what.endsWith(QLatin1String("expired")));
    EXPECT_TRUE(expired);
}

}  // namespace
