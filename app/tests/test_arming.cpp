// SPDX-License-Identifier: MIT
// Arming and disarming: the rules alone (every state and action, the delays on a clock the
// test moves), and the panel's core with users in its database, the SMS simulator on a private
// loopback address and a clock of the test's own: codes, the lock, duress, the delays and the
// state across a restart.
#include "arming.h"
#include "codelock.h"
#include "jobthread.h"
#include "panelcore.h"
#include "panelstore.h"
#include "usercode.h"

#include "confighome.h"
#include "coredoor.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using S = ArmState;
using A = ArmAction;

// Both texts are compared with the received SMS in full. GasText is also how smsAfterMarker()
// tells its own marker from the messages a test is about.
const char PresenceText[] = "Some body crack into your house!!!";
const char GasText[] = "Gas leaking!!!";

// Six states times three actions give the 18 rows, so a new state or action needs its rows added
// by hand. The pattern they fix: arming is allowed from Disarmed alone, and Disarm from every
// state but Disarmed. ArmAway gives Arming because default rules have an exit delay; ArmHome takes
// effect at once.
TEST(ArmingRules, EveryStateAndAction)
{
    const struct {
        S from;
        A action;
        std::optional<S> to;  // none: not allowed
    } cases[] = {
        {S::Disarmed, A::ArmAway, S::Arming},     {S::Disarmed, A::ArmHome, S::ArmedHome},
        {S::Disarmed, A::Disarm, std::nullopt},   {S::Arming, A::ArmAway, std::nullopt},
        {S::Arming, A::ArmHome, std::nullopt},    {S::Arming, A::Disarm, S::Disarmed},
        {S::ArmedAway, A::ArmAway, std::nullopt}, {S::ArmedAway, A::ArmHome, std::nullopt},
        {S::ArmedAway, A::Disarm, S::Disarmed},   {S::ArmedHome, A::ArmAway, std::nullopt},
        {S::ArmedHome, A::ArmHome, std::nullopt}, {S::ArmedHome, A::Disarm, S::Disarmed},
        {S::Pending, A::ArmAway, std::nullopt},   {S::Pending, A::ArmHome, std::nullopt},
        {S::Pending, A::Disarm, S::Disarmed},     {S::Triggered, A::ArmAway, std::nullopt},
        {S::Triggered, A::ArmHome, std::nullopt}, {S::Triggered, A::Disarm, S::Disarmed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(stateWord(c.from)) + " " + actionWord(c.action));
        ArmingRules rules;
        // restore() puts a fresh rules object straight into the state, so no row depends on how
        // that state is normally reached or on the row before it.
        rules.restore(c.from, 1000);
        EXPECT_EQ(rules.apply(c.action, 2000), c.to.has_value());
        // A refused action must also leave the state as it was: for {Triggered, ArmAway, nullopt}
        // the expected state falls back to Triggered.
        EXPECT_EQ(rules.state(), c.to.value_or(c.from));
    }
}

// The verdict tells the caller what to do and the state moves along with it. Node 2 stands for a
// sensor that home mode does not watch, node 5 for one that it does: armed at home, node 2 changes
// nothing while node 5 goes to Triggered without passing through Pending. More presence during
// Pending stays Entry and does not trigger early.
TEST(ArmingRules, PresenceInEveryState)
{
    ArmingRules::Settings settings;
    settings.homeSensors = {0x0005};
    const struct {
        S state;
        uint16_t addr;
        ArmingRules::Presence verdict;
        S after;
    } cases[] = {
        {S::Disarmed, 2, ArmingRules::Presence::Ignored, S::Disarmed},
        {S::Arming, 2, ArmingRules::Presence::Ignored, S::Arming},
        {S::ArmedAway, 2, ArmingRules::Presence::Entry, S::Pending},
        {S::ArmedHome, 2, ArmingRules::Presence::Ignored, S::ArmedHome},
        {S::ArmedHome, 5, ArmingRules::Presence::Alarm, S::Triggered},
        {S::Pending, 2, ArmingRules::Presence::Entry, S::Pending},
        {S::Triggered, 2, ArmingRules::Presence::Alarm, S::Triggered},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(stateWord(c.state)) + " node " + std::to_string(c.addr));
        ArmingRules rules(settings);
        rules.restore(c.state, 1000);
        EXPECT_EQ(rules.presence(c.addr, 2000), c.verdict);
        EXPECT_EQ(rules.state(), c.after);
    }
}

// A deadline is the time of the action plus the delay: arming at 1000 with 30000 gives 31000.
// advance() returns true only when the state changes, and the deadline itself already counts as
// ended, hence false at 30999 and true at 31000.
TEST(ArmingRules, DelaysEndOnTheClockAndRestartAfterARestore)
{
    ArmingRules::Settings settings;
    settings.exitDelayMs = 30000;
    settings.entryDelayMs = 20000;
    ArmingRules rules(settings, S::Disarmed);
    ASSERT_TRUE(rules.apply(A::ArmAway, 1000));
    EXPECT_EQ(rules.deadlineMs(), 31000);
    EXPECT_FALSE(rules.advance(30999));
    EXPECT_EQ(rules.state(), S::Arming);
    EXPECT_TRUE(rules.advance(31000));
    EXPECT_EQ(rules.state(), S::ArmedAway);
    // 0 means that no delay is running.
    EXPECT_EQ(rules.deadlineMs(), 0);
    // The entry delay counts from the report, not from arming: 40000 + 20000 = 60000.
    EXPECT_EQ(rules.presence(2, 40000), ArmingRules::Presence::Entry);
    EXPECT_EQ(rules.deadlineMs(), 60000);
    // A restart during the entry delay gives it again in full.
    rules.restore(S::Pending, 50000);
    // The restore at 50000 came 10 s before the old deadline of 60000, yet the new one is 50000 +
    // 20000 = 70000.
    EXPECT_EQ(rules.deadlineMs(), 70000);
    EXPECT_TRUE(rules.advance(70000));
    EXPECT_EQ(rules.state(), S::Triggered);

    // Delays of 0: no arming, no pending.
    ArmingRules quick(ArmingRules::Settings{0, 0, {}}, S::Disarmed);
    // With no exit delay apply() itself ends in ArmedAway, with no advance() call, and with no
    // entry delay the first presence is an Alarm at once.
    ASSERT_TRUE(quick.apply(A::ArmAway, 1000));
    EXPECT_EQ(quick.state(), S::ArmedAway);
    EXPECT_EQ(quick.presence(2, 2000), ArmingRules::Presence::Alarm);
    EXPECT_EQ(quick.state(), S::Triggered);
}

// wrong() returns true only for the code that brings the lock about. The window slides: it counts
// the wrong codes of the last WindowMs, not those since some fixed start.
TEST(CodeLock, FiveWrongCodesWithinTenMinutesLockFor90Seconds)
{
    CodeLock lock;
    // Four wrong codes, then one 10 minutes after the first: the first no longer counts.
    for (int i = 1; i <= 4; ++i)
        EXPECT_FALSE(lock.wrong(1000 * i));
    // This is the fifth wrong code, but the one at 1000 is now exactly WindowMs old and has
    // dropped out, which leaves four.
    EXPECT_FALSE(lock.wrong(1000 + CodeLock::WindowMs));
    // Still counted are those at 2000, 3000 and 4000, the one a millisecond ago and this one:
    // five, so the lock begins here.
    EXPECT_TRUE(lock.wrong(1000 + CodeLock::WindowMs + 1));
    const int64_t lockedAt = 1000 + CodeLock::WindowMs + 1;
    // The lock covers LockMs from the fifth code with its end excluded: the last locked
    // millisecond is LockMs - 1 after it.
    EXPECT_TRUE(lock.locked(lockedAt + CodeLock::LockMs - 1));
    EXPECT_FALSE(lock.locked(lockedAt + CodeLock::LockMs));
    // A right code forgets the wrong ones.
    for (int i = 0; i < 4; ++i)
        lock.wrong(lockedAt + CodeLock::LockMs + i);
    lock.right();
    // Without right() this would follow four wrong codes given within a few milliseconds and would
    // be the fifth.
    EXPECT_FALSE(lock.wrong(lockedAt + CodeLock::LockMs + 10));
}

// The core with two users (anna 1234, and bob 9999 whose code is his duress code), a number
// applied, the SMS simulator and a clock the test moves.
class ArmingCoreTest : public ::testing::Test
{
protected:
    // Milliseconds, as the clock given to the core counts them. Time stands still unless a test
    // moves it, so the countdowns can be compared exactly.
    static constexpr int64_t Start = 1'800'000'000'000;

    // The order matters: the folders come first because settings and database live in them, and
    // the settings and users must be written before start(), since the core reads them as it comes
    // up.
    void SetUp() override
    {
        home = std::make_unique<TempConfigHome>();
        sms = std::make_unique<smssim::Simulator>();
        ASSERT_TRUE(sms->start());
        {
            // The inner block destroys the QSettings object, which writes the values to the file
            // before the core is made. The delays are given in seconds here, while ArmingRules
            // takes milliseconds.
            QSettings settings(home->settingsFile(), QSettings::NativeFormat);
            settings.setValue(QStringLiteral("arming/exitDelay"), 30);
            settings.setValue(QStringLiteral("arming/entryDelay"), 20);
            settings.setValue(QStringLiteral("arming/homeSensors"), QStringLiteral("0005"));
            settings.setValue(QStringLiteral("sensors/0004/name"), QStringLiteral("Kitchen"));
        }
        addUser("anna", "1234", false);
        addUser("bob", "9999", true);
        start();
        // Gives the alarm SMS a recipient. This direct call takes no code, unlike a SetNumber
        // request, which is refused without a right one once there are users.
        core->applyNumber(QStringLiteral("100"));
    }

    // The core goes before the simulator object and the folders it was started with, so that it
    // never outlives them. The simulator is stopped first but destroyed only after the core.
    void TearDown() override
    {
        if (sms)
            sms->stop();
        core.reset();
        sms.reset();
        home.reset();
    }

    void addUser(const char *name, const char *code, bool duress)
    {
        // The store is local and closed on return, so the core later opens a database that nobody
        // else holds. The cost of 1000 keeps each code check short.
        PanelStore store(home->databaseFile());
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        ASSERT_TRUE(store.addUser({QLatin1String(name), hashCode(code, 1000), duress}, &error))
            << error.toStdString();
    }

    // Serves the first start and, after core.reset(), a restart: database, settings, simulator and
    // clock stay, so only what the core saved can come back. Users are loaded in the background,
    // hence the wait; a request made before it ends could meet a panel without users.
    void start()
    {
        core =
            std::make_unique<PanelCore>(QByteArray::fromStdString(loopback::random_loopback_host()),
                                        QByteArray::fromStdString(sms->host()));
        core->setClock([this] { return now; });
        core->setSmsRetrySchedule({100});
        ASSERT_TRUE(QTest::qWaitFor([&] { return core->hasUsers(); }, 5000));
    }

    // Waits for the core's answer, so it cannot be used while a test holds the store's thread.
    // Via::Cli is what later appears as "cli" in stateVia() and in the history.
    PanelCore::Answer ask(PanelCore::Action action, const char *code)
    {
        return askDoor(*core, action, code, PanelCore::Via::Cli);
    }

    // Moving the clock alone ends no delay; checkDeadlines() makes the core compare its deadline
    // with the new time now instead of at a moment of its own choosing.
    void moveOn(int64_t ms)
    {
        now += ms;
        core->checkDeadlines();
    }

    // Waits for the state on the screen, i.e. on the disk.
    bool shows(ArmState state)
    {
        // The state changes only after the store has committed it, so a test has to run the event
        // loop until then. False after 5 s.
        return QTest::qWaitFor([&] { return core->state() == state; }, 5000);
    }

    // The SMS received so far, once a marker SMS (a gas alarm) sent after them has arrived:
    // what was to go before it has gone.
    std::vector<std::string> smsAfterMarker()
    {
        // Gas raises an alarm in any arming state, which makes it usable as a marker wherever a
        // test stands. Call this once per test: the simulator keeps what it received, so a second
        // call would find the first marker and return without waiting.
        core->sensorReport(SensorKind::Gas, true, 0x0004);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto &s : sms->sms())
                    if (s.text == GasText)
                        return true;
                return false;
            },
            5000));
        std::vector<std::string> texts;
        for (const auto &s : sms->sms())
            if (s.text != GasText)
                texts.push_back(s.text);
        return texts;
    }

    // Declared so that destruction in reverse order matches TearDown(): the core first, then the
    // simulator, then the folders.
    std::unique_ptr<TempConfigHome> home;
    std::unique_ptr<smssim::Simulator> sms;
    std::unique_ptr<PanelCore> core;
    int64_t now = Start;
};

// Each step starts in the state the one before it left, so the rows cannot be reordered. A right
// code can still get NotAllowed: the rules refuse ArmHome while armed away. Bob's 9999 arms like
// any other code.
TEST_F(ArmingCoreTest, TheFirstUserFindsThePanelArmedAwayAndCodesWorkThroughTheDoor)
{
    // Nothing was stored about arming yet, only users: a panel in that position comes up armed
    // away, not disarmed.
    EXPECT_EQ(core->state(), S::ArmedAway);
    const struct {
        PanelCore::Action action;
        const char *code;
        PanelCore::Outcome outcome;
        S after;
    } steps[] = {
        {PanelCore::Action::ArmHome, "1234", PanelCore::Outcome::NotAllowed, S::ArmedAway},
        {PanelCore::Action::Disarm, "1235", PanelCore::Outcome::WrongCode, S::ArmedAway},
        {PanelCore::Action::Disarm, "1234", PanelCore::Outcome::Done, S::Disarmed},
        {PanelCore::Action::Disarm, "1234", PanelCore::Outcome::NotAllowed, S::Disarmed},
        {PanelCore::Action::ArmHome, "9999", PanelCore::Outcome::Done, S::ArmedHome},
        {PanelCore::Action::ArmAway, "1234", PanelCore::Outcome::NotAllowed, S::ArmedHome},
        {PanelCore::Action::Disarm, "1234", PanelCore::Outcome::Done, S::Disarmed},
        {PanelCore::Action::ArmAway, "1234", PanelCore::Outcome::Done, S::Arming},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(PanelCore::outcomeWord(s.outcome)) + " -> " + stateWord(s.after));
        const PanelCore::Answer a = ask(s.action, s.code);
        EXPECT_EQ(a.outcome, s.outcome) << a.message.toStdString();
        EXPECT_EQ(a.state, s.after);
        EXPECT_TRUE(shows(s.after));
    }
    // From the last row: anna armed by cli and the exit delay of 30 s has just begun, as the clock
    // has not moved during the steps.
    EXPECT_EQ(core->stateUser(), QStringLiteral("anna"));
    EXPECT_EQ(core->stateVia(), QStringLiteral("cli"));
    EXPECT_EQ(core->countdownSeconds(), 30);
    moveOn(29'000);
    EXPECT_EQ(core->countdownSeconds(), 1);
    moveOn(1'000);
    EXPECT_TRUE(shows(S::ArmedAway));

    // Every step is in the history with who, how and the state after it.
    PanelStore reader(home->databaseFile());
    QString error;
    ASSERT_TRUE(reader.open(&error, true));
    const std::vector<PanelStore::Event> events = reader.events(0, 0, &error);
    // The history holds other events too, so the loop looks for the two that matter instead of
    // comparing the whole list. The digits of the right code must not appear in any event's text.
    bool sawWrong = false;
    bool sawDisarm = false;
    for (const PanelStore::Event &e : events) {
        sawWrong = sawWrong || (e.what == QLatin1String("wrong code") && e.via == "cli");
        sawDisarm = sawDisarm || (e.what == QLatin1String("disarmed") && e.user == "anna" &&
                                  e.via == "cli" && e.state == "disarmed");
        EXPECT_FALSE(e.what.contains(QLatin1String("1234")));
    }
    EXPECT_TRUE(sawWrong);
    EXPECT_TRUE(sawDisarm);
}

// The banner appears as soon as the entry delay begins, but the SMS waits for its end.
TEST_F(ArmingCoreTest, AnEntryDelayDisarmedInTimeSendsNothingAndOneThatEndsSendsTheAlarm)
{
    core->sensorReport(SensorKind::Presence, true, 0x0002);
    EXPECT_TRUE(shows(S::Pending));
    EXPECT_EQ(core->countdownSeconds(), 20);
    EXPECT_EQ(core->alarmBanner(), QStringLiteral("INTRUSION — 0002"));
    moveOn(19'000);
    EXPECT_EQ(ask(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Done);
    // 19 s + 5 s is past the 20 s delay, so a deadline left behind by the disarm would show up
    // here as an alarm.
    moveOn(5'000);
    EXPECT_TRUE(shows(S::Disarmed));
    core->sensorReport(SensorKind::Presence, false, 0x0002);
    EXPECT_TRUE(smsAfterMarker().empty());
    // The gas marker's banner names the sensor.
    EXPECT_EQ(core->alarmBanner(), QStringLiteral("GAS — Kitchen"));

    ASSERT_EQ(ask(PanelCore::Action::ArmAway, "1234").outcome, PanelCore::Outcome::Done);
    moveOn(30'000);
    EXPECT_TRUE(shows(S::ArmedAway));
    core->sensorReport(SensorKind::Presence, true, 0x0002);
    // The sensor going quiet during the delay does not call the alarm off; only a disarm does.
    core->sensorReport(SensorKind::Presence, false, 0x0002);
    EXPECT_TRUE(shows(S::Pending));
    moveOn(20'000);
    EXPECT_TRUE(shows(S::Triggered));
    // Two messages: the gas marker from the first half and now the presence alarm, which has to be
    // the last.
    ASSERT_TRUE(sms->wait_sms(2, std::chrono::seconds(5)));
    EXPECT_EQ(sms->sms().back().text, PresenceText);
}

// Node 2 is not in arming/homeSensors and node 5 is. The same presence report is tried while
// disarmed, during the exit delay and armed at home, and the single marker check afterwards covers
// all three.
TEST_F(ArmingCoreTest, DisarmedAndExitDelayIgnorePresenceButNeverGas)
{
    ASSERT_EQ(ask(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Done);
    core->sensorReport(SensorKind::Presence, true, 0x0002);
    core->sensorReport(SensorKind::Presence, false, 0x0002);
    ASSERT_EQ(ask(PanelCore::Action::ArmAway, "1234").outcome, PanelCore::Outcome::Done);
    core->sensorReport(SensorKind::Presence, true, 0x0002);
    EXPECT_EQ(core->state(), S::Arming);
    core->sensorReport(SensorKind::Presence, false, 0x0002);
    // Home mode watches its sensors only, and those without a delay.
    ASSERT_EQ(ask(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Done);
    ASSERT_EQ(ask(PanelCore::Action::ArmHome, "1234").outcome, PanelCore::Outcome::Done);
    core->sensorReport(SensorKind::Presence, true, 0x0002);
    core->sensorReport(SensorKind::Presence, false, 0x0002);
    EXPECT_EQ(core->state(), S::ArmedHome);
    EXPECT_TRUE(smsAfterMarker().empty());
    core->sensorReport(SensorKind::Presence, true, 0x0005);
    // The clock has not moved since arming, so Triggered can only come from an alarm without an
    // entry delay.
    EXPECT_TRUE(shows(S::Triggered));
    ASSERT_TRUE(sms->wait_sms(2, std::chrono::seconds(5)));
    EXPECT_EQ(sms->sms().back().text, PresenceText);
}

// The clock stands still during the five attempts, so all fall within the window. The fifth is
// still answered WrongCode; the lock meets the next request.
TEST_F(ArmingCoreTest, FiveWrongCodesLockEveryMeansAndSendOneTrouble)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ask(PanelCore::Action::Disarm, "0000").outcome, PanelCore::Outcome::WrongCode);
    // Locked: even the right code is not looked at.
    EXPECT_EQ(ask(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Locked);
    ASSERT_TRUE(sms->wait_sms(1, std::chrono::seconds(5)));
    // rfind with position 0 is a "starts with" test; the time at the end of the text is left out
    // of the comparison.
    EXPECT_EQ(sms->sms()[0].text.rfind("Alarm panel: code entry locked after 5 wrong codes at ", 0),
              0u)
        << sms->sms()[0].text;
    // moveOn() is not needed: the lock is judged by the clock when the next request comes. Exactly
    // LockMs after the fifth code it is over.
    now += CodeLock::LockMs;
    EXPECT_EQ(ask(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Done);
    EXPECT_EQ(sms->sms().size(), 1u);
}

// Whoever stands beside bob must notice nothing: outcome, message and state are those of an
// ordinary disarm. The SMS line is read before the disarm so that it can be compared after the
// message has gone out.
TEST_F(ArmingCoreTest, ADuressCodeDisarmsAsAnyAndSendsOneSilentSms)
{
    const std::string before = core->smsLine().toStdString();
    const PanelCore::Answer a = ask(PanelCore::Action::Disarm, "9999");
    EXPECT_EQ(a.outcome, PanelCore::Outcome::Done);
    EXPECT_EQ(a.message, QStringLiteral("disarmed by bob"));
    EXPECT_TRUE(shows(S::Disarmed));
    ASSERT_TRUE(sms->wait_sms(1, std::chrono::seconds(5)));
    EXPECT_EQ(sms->sms()[0].phone, "100");
    EXPECT_EQ(sms->sms()[0].text.rfind("Alarm panel: DURESS disarm by bob at ", 0), 0u);
    // Nothing of it on the screen's SMS line.
    EXPECT_EQ(core->smsLine().toStdString(), before);
}

// 25 s of the exit delay have run and the panel is then off for 60 s, yet it comes back in Arming
// with all 30 s, not armed and not with 5 s left. After the second restart anna and cli are still
// named, although the clock made the last change.
TEST_F(ArmingCoreTest, TheStateAndARunningDelayComeBackAfterARestart)
{
    ASSERT_EQ(ask(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Done);
    ASSERT_EQ(ask(PanelCore::Action::ArmAway, "1234").outcome, PanelCore::Outcome::Done);
    moveOn(25'000);
    core.reset();
    now += 60'000;
    start();
    // The exit delay begins again in full.
    EXPECT_EQ(core->state(), S::Arming);
    EXPECT_EQ(core->countdownSeconds(), 30);
    moveOn(30'000);
    EXPECT_TRUE(shows(S::ArmedAway));
    core.reset();
    start();
    EXPECT_EQ(core->state(), S::ArmedAway);
    EXPECT_EQ(core->stateUser(), QStringLiteral("anna"));
    EXPECT_EQ(core->stateVia(), QStringLiteral("cli"));
}

// The panel's log line of a decided disarm, seen by the message handler.
std::atomic<bool> decided{false};

TEST_F(ArmingCoreTest, TheScreenShowsANewStateOnlyOnceItIsOnTheDisk)
{
    // The store's thread held up, as by an SD card's slow fsync.
    std::mutex gate;
    // The posted job blocks on this mutex, and the store runs its jobs in order, so the commit of
    // the disarm stays queued behind it until held is unlocked.
    std::unique_lock<std::mutex> held(gate);
    core->writer()->post([&gate] { const std::lock_guard<std::mutex> wait(gate); });
    // Empty means that stateChanged never came; "none" means that it came but the stored state
    // could not be read. The database is read inside the signal, the earliest moment at which the
    // screen could show the new state.
    std::optional<std::string> storedWhenShown;
    QObject::connect(core.get(), &PanelCore::stateChanged, core.get(), [&](ArmState) {
        PanelStore reader(home->databaseFile());
        PanelStore::Arming arming;
        QString error;
        storedWhenShown = reader.open(&error, true) && reader.arming(&arming, &error)
                              ? arming.state.toStdString()
                              : std::string("none");
    });
    std::optional<PanelCore::Answer> got;
    PanelCore::Request request;
    request.action = PanelCore::Action::Disarm;
    request.code = "1234";
    decided = false;
    // Qt takes a plain function pointer here, so the lambda can capture nothing and the flag has
    // to live outside the test. It is atomic because messages may be logged on other threads.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            if (message.startsWith(QLatin1String("disarmed by anna")))
                decided = true;
        });
    core->request(request, [&](const PanelCore::Answer &a) { got = a; });
    // The code is checked and the disarm decided, but nothing is shown yet.
    const bool wasDecided = QTest::qWaitFor([] { return bool(decided); }, 5000);
    // Put back before the ASSERT, which returns from the test when it fails and would leave the
    // handler in place for the tests after it.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(wasDecided);
    // Delivers whatever is already queued for this thread, so that an answer or signal sent too
    // early would be seen by the checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(core->state(), S::ArmedAway);
    EXPECT_FALSE(storedWhenShown.has_value());
    held.unlock();
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(core->state(), S::Disarmed);
    EXPECT_EQ(storedWhenShown, std::optional<std::string>("disarmed"));
}

// The code is checked as for arming, and any refusal must leave the old number, 100, in use.
TEST_F(ArmingCoreTest, WithUsersTheAlarmNumberIsAPhoneNumberAndNeedsACode)
{
    PanelCore::Request request;
    request.action = PanelCore::Action::SetNumber;
    request.code = "0000";
    request.number = QStringLiteral("+4915112345678");
    std::optional<PanelCore::Answer> got;
    core->request(request, [&](const PanelCore::Answer &a) { got = a; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(got->outcome, PanelCore::Outcome::WrongCode);
    EXPECT_EQ(core->number(), QStringLiteral("100"));
    // One entry with letters, one of 2 digits, one of 21 and one with dashes. The first is UTF-8
    // with a character outside ASCII; its last hex escape ends at the n, which is no hex digit.
    for (const char *refused : {"call me \xc3\x9cnal", "12", "123456789012345678901", "1-2-3"}) {
        SCOPED_TRACE(refused);
        request.code = "1234";
        request.number = QString::fromUtf8(refused);
        // Without this the wait below would be satisfied by the previous answer.
        got.reset();
        core->request(request, [&](const PanelCore::Answer &a) { got = a; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
        EXPECT_EQ(got->outcome, PanelCore::Outcome::NotAllowed);
        EXPECT_FALSE(got->message.isEmpty());
        EXPECT_EQ(core->number(), QStringLiteral("100"));
    }
    // The code is still 1234 from the loop, so only the number differs from the refused requests.
    request.number = QStringLiteral("+4915112345678");
    got.reset();
    core->request(request, [&](const PanelCore::Answer &a) { got = a; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(got->outcome, PanelCore::Outcome::Done);
    EXPECT_EQ(core->number(), QStringLiteral("+4915112345678"));
}

}  // namespace
