// SPDX-License-Identifier: MIT
// The SMS outbox and the history across restarts of the real program: an SMS
// the daemon had not confirmed when the panel was killed goes out once after
// the next start, an expired one never, a late one with the moment it was
// raised; a state folder that cannot be used or a damaged database never
// stops the panel.
#include "panelprocess.h"
#include "panelstore.h"
#include "smssender.h"

#include <gateway_sim.h>
#include <smssim/simulator.h>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The fixed start of a gas SMS. The panel may append a suffix such as " (raised 21:03:05)", so the
// tests either add that suffix or compare the prefix alone.
const char GasText[] = "Gas leaking!!!";

// The simulators belong to the test and outlive each panel process. The list from sms.sms()
// therefore grows across restarts, which lets a test count what several runs sent in total.
class PanelOutboxTest : public PanelProcessTest
{
protected:
    void SetUp() override
    {
        // A number applied before the first start.
        QSettings(QString::fromStdString(settingsFile), QSettings::NativeFormat)
            .setValue(QStringLiteral("phone"), QStringLiteral("112"));
        ASSERT_TRUE(gateway.start());
        ASSERT_TRUE(sms.start());
    }

    // Returns once the gateway simulator counts one registration, so a report sent next has a
    // receiver. An ASSERT failing in here ends only this helper; the calling test goes on.
    void start()
    {
        startPanel(gateway.host(), sms.host());
        ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
    }

    // Also waits until the simulator counts no registration. Otherwise the wait in the next
    // start() could be met by the panel that has just gone.
    void stop(int sig)
    {
        ::kill(panel.pid(), sig);
        ASSERT_TRUE(panel.wait(20s));
        ASSERT_TRUE(gateway.wait_registered(0, 10s));
    }

    // Opens the database as a reader, anew on each call, so the result is what stands on disk and
    // not what a panel held in memory. EXPECT is used because ASSERT cannot leave a function that
    // returns a value.
    std::vector<PanelStore::OutboxEntry> outbox()
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        EXPECT_TRUE(store.open(&error, true)) << error.toStdString();
        return store.outbox(&error);
    }

    std::vector<QString> history()
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        EXPECT_TRUE(store.open(&error, true)) << error.toStdString();
        std::vector<QString> what;
        // From time 0 and with 0 as "no limit": the whole history, oldest first, so back() is the
        // latest event.
        for (const PanelStore::Event &e : store.events(0, 0, &error))
            what.push_back(e.what);
        return what;
    }

    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;
};

TEST_F(PanelOutboxTest, AnSmsKilledBeforeItsConfirmationGoesOutOnceAfterTheRestart)
{
    sms.set_mode(smssim::Mode::Silent);
    start();
    // Node 0004 reports type 6, gas, with the value 1, which starts an alarm episode; a value of 0
    // would end one.
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    // The request reached the daemon, so the outbox holds the SMS already.
    ASSERT_TRUE(sms.wait_sms(1, 10s)) << log().toStdString();
    ::kill(panel.pid(), SIGKILL);
    ASSERT_TRUE(panel.wait(10s));
    // SIGKILL leaves the panel no chance to unregister, so the test waits for the simulator to
    // drop it before it starts another.
    ASSERT_TRUE(gateway.wait_registered(0, 10s));
    ASSERT_EQ(outbox().size(), 1u);

    // The next start sends it, and reports the unexpected stop.
    sms.set_mode(smssim::Mode::Normal);
    start();
    // Both lines must be there before the stop: the outbox is expected to be empty afterwards, and
    // the trouble SMS is counted below.
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 112 sent"));
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: trouble SMS to 112 sent"));
    stop(SIGTERM);
    EXPECT_TRUE(outbox().empty());

    // A third start has nothing to send again.
    start();
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.gateway: registered"));
    stop(SIGTERM);
    const std::vector<smssim::Sms> all = sms.sms();
    // Three in all: the unanswered gas SMS of the first run, its repeat in the second, and the
    // trouble SMS about the unexpected stop. A resend by the third run would make it four.
    ASSERT_EQ(all.size(), 3u);
    std::vector<std::string> gas;
    for (const smssim::Sms &s : all) {
        // rfind with position 0 can match only at the very start, so this is a prefix test. It
        // skips the trouble SMS.
        if (s.text.rfind(GasText, 0) != 0)
            continue;
        gas.push_back(s.text);
        EXPECT_EQ(s.phone, "112");
    }
    // The request the daemon never answered, and the one after the restart, which may be a
    // repeat and says so.
    EXPECT_EQ(
        gas, (std::vector<std::string>{GasText, std::string(GasText) + " (repeat after restart)"}));
    const std::vector<QString> events = history();
    // Searched by prefix because the moment of the last sign of life differs from run to run.
    EXPECT_NE(std::find_if(events.begin(), events.end(),
                           [](const QString &e) {
                               return e.startsWith(QLatin1String(
                                   "panel started after an unexpected stop (last sign of life "));
                           }),
              events.end());
    EXPECT_EQ(events.back(), QStringLiteral("panel stopped"));
}

// A stored number beyond ASCII (Latin-1, as it goes to the daemon) reads the same in every line.
TEST_F(PanelOutboxTest, ANumberBeyondAsciiLogsTheSameWhenQueuedAndWhenSent)
{
    // Replaces the number stored by SetUp. The temporary QSettings is destroyed at the end of the
    // statement, which writes the file before the panel reads it.
    QSettings(QString::fromStdString(settingsFile), QSettings::NativeFormat)
        .setValue(QStringLiteral("phone"), QStringLiteral("11\u00fc2"));
    start();
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 11\u00fc2 sent"))
        << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("gas SMS to 11\u00fc2 queued")))
        << log().toStdString();
    stop(SIGTERM);
    ASSERT_EQ(sms.sms().size(), 1u);
    // The daemon gets one Latin-1 byte for the letter. The literal is split because a hex escape
    // takes every hex digit that follows: "\xfc2" would be read as a single escape too large for a
    // char.
    EXPECT_EQ(sms.sms()[0].phone, "11\xfc"
                                  "2");
}

TEST_F(PanelOutboxTest, AStopSignalWaitsForTheConfirmationAndSendsNothingTwice)
{
    // The confirmation trickles in while the panel is asked to stop.
    sms.set_mode(smssim::Mode::Trickle);
    // Slows the answer down so that SIGTERM arrives after the request but before the confirmation
    // is complete.
    sms.set_trickle_ms(200);
    start();
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(sms.wait_sms(1, 10s)) << log().toStdString();
    ::kill(panel.pid(), SIGTERM);
    ASSERT_TRUE(panel.wait(20s));
    EXPECT_TRUE(panel.exited());
    const QString text = log();
    EXPECT_TRUE(text.contains(QLatin1String("<6>alarmpanel.sms: gas SMS to 112 sent")))
        << text.toStdString();
    // "at exit" belongs to the warning about an SMS left unconfirmed. Without it, the panel did
    // wait for the answer.
    EXPECT_FALSE(text.contains(QLatin1String("at exit"))) << text.toStdString();
    EXPECT_TRUE(outbox().empty());

    sms.set_mode(smssim::Mode::Normal);
    start();
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.gateway: registered"));
    stop(SIGTERM);
    // Still the one request of the first run: a confirmed SMS has left the outbox, so the second
    // start finds nothing to send.
    EXPECT_EQ(sms.sms().size(), 1u);
}

TEST_F(PanelOutboxTest, AfterARestartAnExpiredSmsStaysUnsentAndALateOneSaysWhenItWasRaised)
{
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Two hours old is late but still worth sending; the 25 hours used for the intrusion SMS below
    // is past the expiry.
    const int64_t lateRaised = now - 2 * 3600 * 1000;
    {
        // The block closes this store before the panel opens the same database. Opening it for
        // writing also creates the folder, as no panel has run yet.
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        // Kind 0 is the intrusion SMS and kind 1 the gas SMS, as the log lines expected below
        // show.
        ASSERT_TRUE(
            store.put({0, now - 25 * 3600 * 1000, "Some body crack into your house!!!"}, &error));
        ASSERT_TRUE(store.put({1, lateRaised, GasText}, &error));
        // The history ends with a clean stop, so the start has no unexpected stop to report. A
        // trouble SMS would upset the count of one below.
        ASSERT_TRUE(store.addEvent(now - 3600 * 1000, QStringLiteral("panel stopped"), &error));
    }
    start();
    ASSERT_TRUE(sms.wait_sms(1, 10s)) << log().toStdString();
    // Local time in whole seconds, the form in which the panel writes the moment into the text.
    const std::string raised = QDateTime::fromMSecsSinceEpoch(lateRaised)
                                   .toString(QStringLiteral("HH:mm:ss"))
                                   .toStdString();
    // Through the SMS package format and the daemon, unchanged.
    EXPECT_EQ(sms.sms()[0].text, std::string(GasText) + " (raised " + raised + ")");
    ASSERT_TRUE(loggedWithin("<4>alarmpanel.sms: intrusion SMS raised at "));
    ASSERT_TRUE(loggedWithin("expired; not sent"));
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 112 sent"));
    stop(SIGTERM);
    EXPECT_EQ(sms.sms().size(), 1u);
    EXPECT_TRUE(outbox().empty());
}

TEST(SmsText, TheRaisedMomentFollowsOnlyAfterAMinute)
{
    // A QDateTime built without a zone is local time, and the text shows local time too, so
    // 21:03:05 is expected in whatever zone the test runs.
    const int64_t raised = QDateTime(QDate(2026, 12, 14), QTime(21, 3, 5)).toMSecsSinceEpoch();
    const struct {
        int64_t after;
        const char *text;
    } cases[] = {
        {0, "Gas leaking!!!"},
        {60 * 1000, "Gas leaking!!!"},
        {60 * 1000 + 1, "Gas leaking!!! (raised 21:03:05)"},
        {9 * 3600 * 1000, "Gas leaking!!! (raised 21:03:05)"},
    };
    // The limit is exclusive: after exactly 60000 ms the text is still plain, and at 60001 ms the
    // moment is added. Nine hours later it is already the next day, yet the suffix carries only
    // the time, no date.
    for (const auto &c : cases)
        EXPECT_EQ(SmsSender::textAt(GasText, raised, raised + c.after), QByteArray(c.text))
            << c.after;
}

TEST_F(PanelOutboxTest, AStateFolderThatCannotBeUsedOrADamagedFileNeverStopsThePanel)
{
    const QString state = QFileInfo(QString::fromStdString(databaseFile)).absolutePath();
    const QString parent = QFileInfo(state).absolutePath();

    // The folder cannot be made: a file stands where it belongs (a
    // read-only folder would not stop a test run as root).
    ASSERT_TRUE(QDir().mkpath(parent));
    {
        QFile blocker(state);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    start();
    ASSERT_TRUE(loggedWithin("<3>alarmpanel.sms: SMS outbox: not kept across a restart ("));
    // Without a usable outbox the alarm SMS must still go out; only its survival across a restart
    // is lost.
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(sms.wait_sms(1, 10s)) << log().toStdString();
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 112 sent"));
    stop(SIGTERM);
    EXPECT_TRUE(panel.exited());
    EXPECT_EQ(panel.exitCode(), 0);
    // The blocking file has to go, or mkpath could not create the folder in the steps that follow.
    ASSERT_TRUE(QFile::remove(state));

    // Permission bits do not hold root back, so as root the store would open and the expected
    // error line would not come.
    if (::geteuid() != 0) {
        // A folder the panel may not write.
        ASSERT_TRUE(QDir().mkpath(state));
        ASSERT_TRUE(QFile::setPermissions(state, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        start();
        ASSERT_TRUE(loggedWithin("<3>alarmpanel.sms: SMS outbox: not kept across a restart ("));
        stop(SIGTERM);
        // Write permission must return before the damaged file can be created in this folder.
        ASSERT_TRUE(QFile::setPermissions(state, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner));
    }

    // A damaged file is moved aside and a new one made.
    ASSERT_TRUE(QDir().mkpath(state));
    {
        QFile damaged(QString::fromStdString(databaseFile));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'x'));
    }
    start();
    ASSERT_TRUE(loggedWithin("was damaged; moved to"));
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    // Two, because the simulator still holds the SMS from the run with the blocked folder.
    ASSERT_TRUE(sms.wait_sms(2, 10s)) << log().toStdString();
    stop(SIGTERM);
    const QStringList aside =
        QDir(state).entryList({QStringLiteral("alarmpanel.db.corrupt-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1) << aside.join(QLatin1Char(' ')).toStdString();
    const std::vector<QString> events = history();
    // Needs to be an ASSERT: front() on an empty vector is undefined. The first event then shows
    // that the new history begins with this run.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), QStringLiteral("panel started"));
}

TEST_F(PanelOutboxTest, HistoryPrintsAsJsonWhileThePanelRuns)
{
    start();
    ASSERT_EQ(gateway.send_data(0x0004, 0x01, 0x06, 0x00, {0x01}), 1);
    ASSERT_TRUE(sms.wait_sms(1, 10s));
    ASSERT_TRUE(loggedWithin("<6>alarmpanel.sms: gas SMS to 112 sent"));

    ChildProcess reader;
    const std::string out = dir.path().toStdString() + "/history.json";
    const std::string err = dir.path().toStdString() + "/history.err";
    auto readerEnv = env;
    // The reader gets no platform setting, unlike the panel: printing the history has to work
    // without a display.
    readerEnv["QT_QPA_PLATFORM"] = ChildProcess::Unset;
    // The sent SMS is recorded right after its log line: wait for it.
    QStringList lines;
    // Each round runs a whole reader process and takes its output afresh. A failed start, a
    // timeout or a non-zero exit counts as "not yet", and so does a last line without "sent".
    const bool complete = QTest::qWaitFor(
        [&] {
            if (!reader.start(ALARMPANEL_PROGRAM, {"--history", "--json", "--since", "2000-01-01"},
                              readerEnv, out, err) ||
                !reader.wait(10s) || !reader.exited() || reader.exitCode() != 0)
                return false;
            lines = read(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return !lines.isEmpty() && lines.last().contains(QLatin1String("sent"));
        },
        10000);
    ASSERT_TRUE(complete) << read(out).toStdString() << read(err).toStdString();
    QStringList events;
    for (const QString &line : lines) {
        // Each line is parsed on its own: the output is one JSON object per line, not one array.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const QJsonObject object = doc.object();
        const QString time = object.value(QStringLiteral("time")).toString();
        const QDateTime at = QDateTime::fromString(time, Qt::ISODate);
        // The offset takes six characters, so its sign stands at size - 6: in
        // "2026-12-14T21:03:05+01:00", 25 characters long, that is index 19. The size check keeps
        // the index from going below zero.
        EXPECT_TRUE(at.isValid()) << time.toStdString();
        // An offset, always: "+hh:mm" or "-hh:mm" at the end (never "Z").
        EXPECT_TRUE(time.size() > 6 && (time[time.size() - 6] == QLatin1Char('+') ||
                                        time[time.size() - 6] == QLatin1Char('-')))
            << time.toStdString();
        events << object.value(QStringLiteral("event")).toString();
    }
    const QStringList expected = {
        QStringLiteral("panel started"),
        QStringLiteral("gateway registered"),
        QStringLiteral("gas alarm: episode started (node 0004)"),
        QStringLiteral("gas SMS to 112 queued"),
        QStringLiteral("gas SMS to 112 sent"),
    };
    // Compares the full list, so an extra, missing or reordered event fails too.
    EXPECT_EQ(events, expected);

    // Nothing from the future.
    ASSERT_TRUE(reader.start(ALARMPANEL_PROGRAM, {"--history", "--since", "2999-01-01"}, readerEnv,
                             out, err));
    ASSERT_TRUE(reader.wait(10s));
    // An empty result is no error: exit status 0 and no output at all.
    EXPECT_EQ(reader.exitCode(), 0);
    EXPECT_TRUE(read(out).isEmpty()) << read(out).toStdString();
    stop(SIGTERM);
}

}  // namespace

namespace {

TEST(PanelStoreFile, OneOutboxEntryPerKindAndABoundedHistory)
{
    QTemporaryDir dir;
    // The folders a and b do not exist yet; open() has to create them. The 5 is the number of
    // events the store keeps.
    PanelStore store(dir.path() + QLatin1String("/a/b/alarmpanel.db"), 5);
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    ASSERT_TRUE(store.put({1, 100, "first"}, &error));
    // Replaces the entry of kind 1 together with its time. Kind 3 at 150 is then older than kind 1
    // at 200 and comes first; had the time stayed 100, the order would be the other way round.
    ASSERT_TRUE(store.put({1, 200, "second"}, &error));
    ASSERT_TRUE(store.put({3, 150, "test"}, &error));
    std::vector<PanelStore::OutboxEntry> outbox = store.outbox(&error);
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox[0].kind, 3);  // oldest first
    EXPECT_EQ(outbox[1].text, QByteArray("second"));
    ASSERT_TRUE(store.remove(1, &error));
    EXPECT_EQ(store.outbox(&error).size(), 1u);

    // Twelve events at times 1000 to 1011 go into a store that keeps five, so events 7 to 11
    // remain, at times 1007 to 1011.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(store.addEvent(1000 + i, QStringLiteral("event %1").arg(i), &error));
    const std::vector<PanelStore::Event> all = store.events(0, 0, &error);
    ASSERT_EQ(all.size(), 5u) << "the newest five";
    EXPECT_EQ(all.front().what, QStringLiteral("event 7"));
    EXPECT_EQ(all.back().what, QStringLiteral("event 11"));
    // The start time is inclusive: 1010 and 1011 match. A limit, as in the next check, keeps the
    // newest events and not the oldest.
    EXPECT_EQ(store.events(1010, 0, &error).size(), 2u);
    ASSERT_EQ(store.events(0, 1, &error).size(), 1u);
    EXPECT_EQ(store.events(0, 1, &error)[0].what, QStringLiteral("event 11"));

    // A reader beside the writer sees the same.
    PanelStore reader(store.fileName());
    // Opened while the writing store is still open, as happens when the history is printed beside
    // a running panel.
    ASSERT_TRUE(reader.open(&error, true)) << error.toStdString();
    EXPECT_EQ(reader.events(0, 0, &error).size(), 5u);
}

}  // namespace
