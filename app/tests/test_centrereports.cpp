// SPDX-License-Identifier: MIT
// The panel's core reporting to the centre simulator on a private loopback address, with the
// SMS simulator beside it and users in the database: every kind of event in order with its
// zone or user, events owed across a restart with their sequence number and time, a failed
// path told by SMS whose owed events go in order once it is back, and a report the centre does
// not understand.
#include "centrereports.h"
#include "panelcore.h"
#include "panelstore.h"
#include "usercode.h"

#include "confighome.h"
#include "coredoor.h"
#include "receiver.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int Bound = 10000;  // ms any awaited outcome may take

using E = dc09::Event;

// An event as the centre decoded it.
struct Seen {
    E event;
    int number;
    bool operator==(const Seen &o) const { return event == o.event && number == o.number; }
};

// GoogleTest prints a Seen through this when a comparison fails, so a wrong list shows event names
// and numbers instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Seen &s)
{
    return out << dc09::event_code(s.event).name << " " << s.number;
}

class CentreReportsTest : public ::testing::Test
{
protected:
    // The centre is started first because its host and port are asked for as "auto" and 0 and are
    // known only afterwards. The settings must be in the file before start() builds a core. The
    // two arming delays are 0 so that an alarm can follow arming at once, without a wait in the
    // test.
    void SetUp() override
    {
        home = std::make_unique<TempConfigHome>();
        sms = std::make_unique<smssim::Simulator>();
        ASSERT_TRUE(sms->start());
        centresim::Options o;
        o.host = "auto";
        o.port = 0;
        centre = std::make_unique<centresim::Receiver>(o);
        std::string error;
        ASSERT_TRUE(centre->start(&error)) << error;
        QSettings settings(home->settingsFile(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("centre/host"), QString::fromStdString(centre->host()));
        settings.setValue(QStringLiteral("centre/port"), centre->port());
        settings.setValue(QStringLiteral("centre/account"), QStringLiteral("1234"));
        settings.setValue(QStringLiteral("centre/ackTimeout"), 1);
        settings.setValue(QStringLiteral("centre/failAfter"), 2);
        settings.setValue(QStringLiteral("arming/exitDelay"), 0);
        settings.setValue(QStringLiteral("arming/entryDelay"), 0);
    }

    void TearDown() override
    {
        // The core goes first, while both simulators and the folder with its database still exist;
        // the folder goes last.
        core.reset();
        centre->stop();
        sms->stop();
        home.reset();
    }

    // Call it before start(): the core then finds the users in the database. The order of the two
    // calls gives the user numbers the tests expect. The last field marks bob's code as the duress
    // code.
    void addUsers()
    {
        PanelStore store(home->databaseFile());
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        ASSERT_TRUE(store.addUser({QStringLiteral("anna"), hashCode("1234", 1000), false}, &error));
        ASSERT_TRUE(store.addUser({QStringLiteral("bob"), hashCode("9999", 1000), true}, &error));
    }

    // Builds a core on the same folder and the same centre, so a second call after core.reset() is
    // the panel's next run. Reset first, or the new core is built while the old one still lives.
    // Without addUsers() pass false, since the wait for users would then run out. A failed ASSERT
    // in here leaves only this method, not the test.
    void start(bool withUsers = true)
    {
        core =
            std::make_unique<PanelCore>(QByteArray::fromStdString(loopback::random_loopback_host()),
                                        QByteArray::fromStdString(sms->host()));
        core->start();
        if (withUsers) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return core->hasUsers(); }, Bound));
        }
    }

    PanelCore::Outcome ask(PanelCore::Action action, const char *code)
    {
        return askDoor(*core, action, code, PanelCore::Via::Keypad).outcome;
    }

    // The events the centre read and acknowledged, in order, once per sequence number.
    std::vector<Seen> acknowledged() const
    {
        std::vector<Seen> seen;
        // No four-digit DC-09 sequence number equals -1, so the first event is never taken for a
        // repeat.
        int last = -1;
        // Drops frames that did not decode, NULL link checks, frames without an ACK, and repeats
        // of the event just taken. The repeat check looks only at the last event kept: sequences
        // 7, 7, 8 give two entries, while 7, 8, 7 would give three. A NULL in between does not
        // change what counts as last.
        for (const centresim::Received &r : centre->frames()) {
            if (r.error != dc09::Error::None || r.frame.id == dc09::kNull || r.answer != "ACK" ||
                r.frame.sequence == last)
                continue;
            // The starting values never reach the list by themselves: s is added only when
            // parse_event() has read the frame.
            Seen s{E::ManualTest, 0};
            if (dc09::parse_event(r.frame.id, r.frame.data, &s.event, &s.number)) {
                seen.push_back(s);
                last = r.frame.sequence;
            }
        }
        return seen;
    }

    bool acknowledgedAtLeast(size_t n) const
    {
        // Runs the event loop while it waits, and reads the centre's frames afresh at each check.
        // It asks for at least n, so the callers compare the whole list afterwards to catch an
        // event too many.
        return QTest::qWaitFor([&] { return acknowledged().size() >= n; }, Bound);
    }

    std::vector<PanelStore::CentreEvent> owedInStore() const
    {
        // Opens the database file on its own instead of asking the core, so it sees what is
        // committed there, also while a core is running.
        PanelStore reader(home->databaseFile());
        QString error;
        int64_t reserved = 0;
        EXPECT_TRUE(reader.open(&error, true)) << error.toStdString();
        return reader.centreOwed(&reserved, &error);
    }

    bool smsWith(const char *text) const
    {
        // Looks for part of a text in all messages so far, older ones included. That lets the
        // callers stop before the time that ends some messages, as in "not reachable since ".
        return QTest::qWaitFor(
            [&] {
                for (const smssim::Sms &s : sms->sms())
                    if (s.text.find(text) != std::string::npos)
                        return true;
                return false;
            },
            Bound);
    }

    std::unique_ptr<TempConfigHome> home;
    std::unique_ptr<smssim::Simulator> sms;
    std::unique_ptr<centresim::Receiver> centre;
    std::unique_ptr<PanelCore> core;
};

TEST_F(CentreReportsTest, EveryKindOfEventReachesTheCentreInOrderWithItsZoneOrUser)
{
    addUsers();  // anna is user 1, bob (duress) user 2
    // Gives sensor 0x0004 zone 12. The temporary QSettings writes its change when it is destroyed
    // at the end of the statement, so the value is in the file before start(). Sensor 0x0002 has
    // no such entry and is expected with its own address, 2, as the zone.
    QSettings(home->settingsFile(), QSettings::NativeFormat)
        .setValue(QStringLiteral("sensors/0004/zone"), 12);
    start();
    EXPECT_EQ(core->centreLine(), QStringLiteral("Centre: connecting"));
    using A = PanelCore::Action;
    // Armed away from the first user on: disarmed, nothing reaches the centre from presence.
    ASSERT_EQ(ask(A::Disarm, "1234"), PanelCore::Outcome::Done);
    core->sensorReport(SensorKind::Presence, true, 0x0007);
    core->sensorReport(SensorKind::Presence, false, 0x0007);
    // Gas is reported although the panel is disarmed, unlike the presence just before it. Three
    // gas reports give two events, one alarm and one restore.
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    core->sensorReport(SensorKind::Gas, true, 0x0004);  // the same episode
    core->sensorReport(SensorKind::Gas, false, 0x0004);
    ASSERT_EQ(ask(A::ArmHome, "1234"), PanelCore::Outcome::Done);
    // The duress code disarms with the same outcome as any other code, but the centre gets two
    // events for it, Duress and then Disarm, both with user 2.
    ASSERT_EQ(ask(A::Disarm, "9999"), PanelCore::Outcome::Done);  // duress
    ASSERT_EQ(ask(A::ArmAway, "1234"), PanelCore::Outcome::Done);
    core->sensorReport(SensorKind::Presence, true, 0x0002);
    core->sensorReport(SensorKind::Presence, false, 0x0002);
    // Each of the five tries answers WrongCode, also the fifth, which sets the lock. The centre
    // hears only of the lock, once and with number 0, as no user is known.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(ask(A::Status, "0000"), PanelCore::Outcome::WrongCode);
    core->sendTest();
    const std::vector<Seen> expected = {
        {E::Disarm, 1},          {E::GasAlarm, 12}, {E::GasRestore, 12}, {E::ArmHome, 1},
        {E::Duress, 2},          {E::Disarm, 2},    {E::ArmAway, 1},     {E::PresenceAlarm, 2},
        {E::PresenceRestore, 2}, {E::CodeLock, 0},  {E::ManualTest, 0},
    };
    ASSERT_TRUE(acknowledgedAtLeast(expected.size()));
    EXPECT_EQ(acknowledged(), expected);
    // Waited for, because the event may leave the store a little after the centre has recorded its
    // ACK.
    EXPECT_TRUE(QTest::qWaitFor([&] { return owedInStore().empty(); }, Bound));
    EXPECT_TRUE(core->centreLine().startsWith(QLatin1String("Centre: connected, last ACK ")))
        << core->centreLine().toStdString();
}

TEST_F(CentreReportsTest, WithoutUsersEveryAlarmIsReportedAndAStopLeavesOwedEventsForTheNextRun)
{
    // A silent centre records the frame but never acknowledges it, so the event stays owed until
    // the core is gone.
    centre->set_mode(centresim::Mode::Silent);
    start(false);
    core->sensorReport(SensorKind::Presence, true, 0x0003);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !centre->frames().empty(); }, Bound));
    // A copy, to compare with the frame the next run sends. Once the centre has a frame, the store
    // must already hold the event; a core that sent first and stored later could lose it in a stop
    // between the two.
    const dc09::Frame first = centre->frames().front().frame;
    ASSERT_EQ(owedInStore().size(), 1u) << "committed before it went";
    core.reset();

    // The next run sends it with its own sequence number and time, and new events after it
    // with numbers no frame had; the episode open at the stop ends with its restore.
    centre->set_mode(centresim::Mode::Ack);
    start(false);
    // This run never saw the presence alarm begin. The restore is reported only because the open
    // episode was carried over from the run before.
    core->sensorReport(SensorKind::Presence, false, 0x0003);
    core->sensorReport(SensorKind::Gas, true, 0x0005);
    ASSERT_TRUE(acknowledgedAtLeast(3));
    EXPECT_EQ(
        acknowledged(),
        (std::vector<Seen>{{E::PresenceAlarm, 3}, {E::PresenceRestore, 3}, {E::GasAlarm, 5}}));
    std::vector<int> sequences;
    // The frames of both runs are in this list. The same data together with an ACK picks out the
    // resent alarm, since the silent centre acknowledged nothing in the first run.
    for (const centresim::Received &r : centre->frames()) {
        if (r.frame.data == first.data && r.answer == "ACK") {
            EXPECT_EQ(r.frame.sequence, first.sequence);
            EXPECT_EQ(r.frame.time, first.time);
        }
        sequences.push_back(r.frame.sequence);
    }
    const int gas = centre->frames().back().frame.sequence;
    // Counted over the frames of both runs, NULLs included: a sequence number used again after the
    // restart would make this 2.
    EXPECT_EQ(std::count(sequences.begin(), sequences.end(), gas), 1)
        << "a NULL or an event of the last run had the number";
    EXPECT_TRUE(QTest::qWaitFor([&] { return owedInStore().empty(); }, Bound));
}

TEST_F(CentreReportsTest, AFailedPathIsToldBySmsAndItsOwedEventsGoInOrderOnceItIsBack)
{
    addUsers();
    centre->set_mode(centresim::Mode::Silent);
    start();
    core->applyNumber(QStringLiteral("100"));
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    // The second path: the alarm goes by SMS as it does without a centre.
    EXPECT_TRUE(smsWith("Gas leaking"));
    EXPECT_TRUE(smsWith("Alarm panel: monitoring centre not reachable since "));
    EXPECT_TRUE(core->centreLine().startsWith(QLatin1String("Centre: not reachable since ")))
        << core->centreLine().toStdString();
    // Disarmed while the path is down, so this event has to wait behind the alarm and the path
    // failure. The expected list shows that order, with PathRestored after all that was owed.
    ASSERT_EQ(ask(PanelCore::Action::Disarm, "1234"), PanelCore::Outcome::Done);

    centre->set_mode(centresim::Mode::Ack);
    EXPECT_TRUE(smsWith("Alarm panel: monitoring centre reachable again at "));
    ASSERT_TRUE(acknowledgedAtLeast(4));
    EXPECT_EQ(acknowledged(),
              (std::vector<Seen>{
                  {E::GasAlarm, 4}, {E::PathFailed, 0}, {E::Disarm, 1}, {E::PathRestored, 0}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return owedInStore().empty(); }, Bound));
}

TEST_F(CentreReportsTest, APathThatFailedBeforeAStopIsRestoredByTheNextRunsFirstAnswer)
{
    centre->set_mode(centresim::Mode::Silent);
    start(false);
    core->applyNumber(QStringLiteral("100"));
    // Something has to be sent and stay unanswered for the path to count as failed. The test
    // report and the PathFailed event are both still owed when the core stops.
    core->sendTest();
    EXPECT_TRUE(smsWith("Alarm panel: monitoring centre not reachable since "));
    core.reset();

    centre->set_mode(centresim::Mode::Ack);
    // The new core has seen no failure itself, so the SMS and the PathRestored event below show
    // that the failed state outlives the run.
    start(false);
    EXPECT_TRUE(smsWith("Alarm panel: monitoring centre reachable again at "));
    ASSERT_TRUE(acknowledgedAtLeast(3));
    EXPECT_EQ(acknowledged(),
              (std::vector<Seen>{{E::ManualTest, 0}, {E::PathFailed, 0}, {E::PathRestored, 0}}));
}

TEST_F(CentreReportsTest, APeriodicTestReportGoesEveryTestPeriod)
{
    QSettings(home->settingsFile(), QSettings::NativeFormat)
        .setValue(QStringLiteral("centre/testEvery"), 0.0003);  // about a second
    start(false);
    ASSERT_TRUE(acknowledgedAtLeast(2));
    EXPECT_EQ(acknowledged(), (std::vector<Seen>{{E::PeriodicTest, 0}, {E::PeriodicTest, 0}}));
}

TEST_F(CentreReportsTest, AReportTheCentreDoesNotUnderstandIsToldOnceAndNotOwedAgain)
{
    centre->set_mode(centresim::Mode::Duh);
    start(false);
    core->applyNumber(QStringLiteral("100"));
    core->sendTest();
    EXPECT_TRUE(smsWith("Alarm panel: monitoring centre did not understand manual-test"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return owedInStore().empty(); }, Bound));
    // The centre's first answer settled the report: one frame means that it was not repeated and
    // no NULL followed it so far.
    EXPECT_EQ(centre->frames().size(), 1u);
}

}  // namespace
