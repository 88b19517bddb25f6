// SPDX-License-Identifier: MIT
// The centre link against the centre simulator on a private loopback address, in a real Qt
// event loop: TCP and UDP, clear and AES, the answers a centre gives and the faults it shows.
#include "centrelink.h"
#include "confighome.h"
#include "receiver.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// qWaitFor returns as soon as its condition holds, so this generous limit costs time only when a
// test is failing.
constexpr int Bound = 10000;  // ms any awaited outcome may take

// Gives the link and the simulator the same key: 32 hex digits, so 16 bytes. A default-constructed
// Key is empty and means clear text.
dc09::Key test_key()
{
    dc09::Key k;
    std::string why;
    dc09::parse_key("000102030405060708090A0B0C0D0E0F", &k, &why);
    return k;
}

// A simulator started by the constructor and owned for the length of a test. A constructor cannot
// use ASSERT, so it records the result in started, which each test asserts before it asks for
// settings() or frames.
struct Centre {
    explicit Centre(centresim::Mode mode, const dc09::Key &key = {})
    {
        centresim::Options o;
        // No fixed address or port is asked for; settings() reads the ones in use back from the
        // simulator, so it must be called after the start.
        o.host = "auto";
        o.port = 0;
        o.mode = mode;
        o.key = key;
        o.trickle_ms = 5;
        sim = std::make_unique<centresim::Receiver>(o);
        std::string error;
        started = sim->start(&error);
        EXPECT_TRUE(started) << error;
    }
    // Link settings that point at this simulator. The times are far shorter than the defaults, so
    // that several repeats and reconnections fit within Bound. Key and format are left for the
    // test to set.
    CentreLink::Settings settings(bool udp = false) const
    {
        CentreLink::Settings s;
        s.host = QString::fromStdString(sim->host());
        s.port = sim->port();
        s.udp = udp;
        s.account = QStringLiteral("1234");
        s.ackTimeoutMs = 200;
        s.maxBackoffMs = 800;
        s.reconnectMs = 50;
        return s;
    }
    // The frames of one sequence number that the centre read.
    int framesOf(int sequence) const
    {
        // Adds one for each matching frame, as the condition is a bool. NULL frames are left out,
        // so a supervision message is never counted as a send of the event.
        int n = 0;
        for (const auto &r : sim->frames())
            n += r.frame.sequence == sequence && r.frame.id != dc09::kNull;
        return n;
    }
    std::unique_ptr<centresim::Receiver> sim;
    bool started = false;
};

}  // namespace

TEST(CentreLink, EventsAreAcknowledgedInOrderOverEveryTransport)
{
    // Four of the eight combinations are enough for any two of the three options to meet in all
    // their four pairings, for example AES with both formats and over both transports.
    const struct {
        bool udp;
        bool aes;
        bool contactId;
    } cases[] = {
        {false, false, false}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.udp ? "UDP" : "TCP") + (c.aes ? " AES" : "") +
                     (c.contactId ? " CID" : " SIA"));
        // Both ends must hold the same key; the empty one keeps the frames in clear.
        const dc09::Key key = c.aes ? test_key() : dc09::Key{};
        Centre centre(centresim::Mode::Ack, key);
        ASSERT_TRUE(centre.started);
        CentreLink::Settings s = centre.settings(c.udp);
        s.key = key;
        s.contactId = c.contactId;
        CentreLink link(s);
        // The spy is attached before start(), so that no acknowledgement can come before it
        // listens.
        QSignalSpy acked(&link, &CentreLink::acknowledged);
        link.start();
        const CentreLink::Report first = link.report({0, dc09::Event::PresenceAlarm, 7, -1});
        link.report({0, dc09::Event::ArmAway, 2, -1});
        link.report({0, dc09::Event::GasRestore, 9, -1});
        // Waiting this way also runs the event loop, which the link needs to send and to read
        // answers.
        ASSERT_TRUE(QTest::qWaitFor([&] { return acked.size() == 3; }, Bound));
        EXPECT_EQ(link.owed(), 0);
        // The first index picks the signal emission, the second its argument: the first
        // acknowledgement must be for the first report, and the third, below, for the last.
        EXPECT_EQ(acked[0][0].value<CentreLink::Report>().sequence(), first.sequence());
        EXPECT_EQ(acked[2][0].value<CentreLink::Report>().event, dc09::Event::GasRestore);
        const auto frames = centre.sim->frames();
        // Exactly three: an event sent twice, or a NULL among them, would show up here as an extra
        // frame.
        ASSERT_EQ(frames.size(), 3u);
        const dc09::Event sent[] = {dc09::Event::PresenceAlarm, dc09::Event::ArmAway,
                                    dc09::Event::GasRestore};
        for (int i = 0; i < 3; ++i) {
            const auto &r = frames[std::size_t(i)];
            EXPECT_EQ(r.udp, c.udp);
            EXPECT_EQ(r.frame.encrypted, c.aes);
            EXPECT_EQ(r.frame.id, c.contactId ? "ADM-CID" : "SIA-DCS");
            // Reports take consecutive numbers in the order they were made, so with a first number
            // of 7 the frames carry 7, 8 and 9.
            EXPECT_EQ(r.frame.sequence, first.sequence() + i);
            dc09::Event e;
            int n;
            // The data is decoded again, so one check serves both formats.
            ASSERT_TRUE(dc09::parse_event(r.frame.id, r.frame.data, &e, &n));
            EXPECT_EQ(e, sent[i]);
            // Both times are in whole seconds; five of them allow for a slow run.
            EXPECT_LE(std::labs(long(r.frame.time - std::time(nullptr))), 5);
        }
    }
}

TEST(CentreLink, FaultyAnswersLeadToASecondSendWithTheSameSequenceNumber)
{
    // Each fault, then a good centre: the event is acknowledged once, never lost.
    for (centresim::Mode fault : {centresim::Mode::Silent, centresim::Mode::Half,
                                  centresim::Mode::BadCrc, centresim::Mode::Close}) {
        SCOPED_TRACE(centresim::mode_name(fault));
        Centre centre(fault);
        ASSERT_TRUE(centre.started);
        CentreLink link(centre.settings());
        QSignalSpy acked(&link, &CentreLink::acknowledged);
        link.start();
        const CentreLink::Report r = link.report({0, dc09::Event::GasAlarm, 1, -1});
        // The fault stays on until the centre has read the event twice, which proves the repeat
        // comes from the link while there is still no valid answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return centre.framesOf(r.sequence()) >= 2; }, Bound));
        EXPECT_TRUE(acked.isEmpty());
        // The simulator changes its behaviour while running, so a later repeat of the same event
        // gets the good answer.
        centre.sim->set_mode(centresim::Mode::Ack);
        ASSERT_TRUE(QTest::qWaitFor([&] { return acked.size() == 1; }, Bound));
        EXPECT_EQ(acked[0][0].value<CentreLink::Report>().sequence(), r.sequence());
        // After a close, a second send needs a second connection. With the other faults the
        // connection survives, and the repeats must use it.
        if (fault == centresim::Mode::Close)
            EXPECT_GE(centre.sim->accepted(), 2) << "one connection again after each close";
        else
            EXPECT_EQ(centre.sim->accepted(), 1) << "one connection kept open";
        // Gives a second acknowledgement for the same event time to arrive before the count is
        // checked again.
        QTest::qWait(50);
        EXPECT_EQ(acked.size(), 1);
        EXPECT_EQ(link.owed(), 0);
    }
}

TEST(CentreLink, TrickledAckIsReadWhole)
{
    Centre centre(centresim::Mode::Trickle);
    ASSERT_TRUE(centre.started);
    CentreLink::Settings s = centre.settings();
    // An answer that comes in pieces takes longer than one sent at once, so the 200 ms from
    // settings() is raised to keep a timeout from cutting in before it is whole.
    s.ackTimeoutMs = 2000;
    CentreLink link(s);
    QSignalSpy acked(&link, &CentreLink::acknowledged);
    link.start();
    link.report({0, dc09::Event::Duress, 1, -1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return acked.size() == 1; }, Bound));
}

TEST(CentreLink, NakCorrectsTheTimestampsByTheCentresClock)
{
    Centre centre(centresim::Mode::Nak);
    ASSERT_TRUE(centre.started);
    // The centre's clock is set 300 seconds ahead. The first frame gets a NAK carrying that time,
    // the link stores the difference, and the second frame goes out with its timestamp moved by
    // 300.
    centre.sim->set_nak_offset(300);
    CentreLink link(centre.settings());
    QSignalSpy acked(&link, &CentreLink::acknowledged);
    link.start();
    const CentreLink::Report r = link.report({0, dc09::Event::PresenceAlarm, 3, -1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return acked.size() == 1; }, Bound));
    EXPECT_NEAR(double(link.clockOffset()), 300, 5);
    const auto frames = centre.sim->frames();
    // One NAK must be enough: the corrected repeat is accepted, with the same sequence number.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].answer, "NAK");
    EXPECT_EQ(frames[1].answer, "ACK");
    EXPECT_EQ(frames[1].frame.sequence, r.sequence());
    // The report was returned before the NAK came, so its time is uncorrected and the difference
    // is the whole offset.
    EXPECT_NEAR(double(frames[1].frame.time - r.timeUtc), 300, 5);
}

TEST(CentreLink, DuhIsReportedOnceAndTheNextEventGoes)
{
    Centre centre(centresim::Mode::Duh);
    ASSERT_TRUE(centre.started);
    CentreLink link(centre.settings());
    QSignalSpy refused(&link, &CentreLink::refused);
    QSignalSpy acked(&link, &CentreLink::acknowledged);
    link.start();
    const CentreLink::Report r = link.report({0, dc09::Event::CodeLock, 0, -1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.size() == 1; }, Bound));
    // A refusal settles the event just as an acknowledgement does: it leaves the queue and does
    // not hold up the next one.
    EXPECT_EQ(link.owed(), 0);
    centre.sim->set_mode(centresim::Mode::Ack);
    link.report({0, dc09::Event::ManualTest, 0, -1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return acked.size() == 1; }, Bound));
    // Checked only after a later event got through, so a repeat of the refused one would have had
    // its chance to appear.
    EXPECT_EQ(centre.framesOf(r.sequence()), 1) << "a refused event is not sent again";
}

TEST(CentreLink, NullSupervisionAndTheFailedPath)
{
    // A centre that NAKs a NULL still answers: the path is live. A silent one fails it, and
    // its first answer brings it back.
    Centre centre(centresim::Mode::Nak);
    ASSERT_TRUE(centre.started);
    // With no offset the NAKs leave the clock as it is, and only their effect on the path is
    // tested.
    centre.sim->set_nak_offset(0);
    CentreLink::Settings s = centre.settings();
    s.pollEveryMs = 100;
    s.failAfterMs = 600;
    CentreLink link(s);
    QSignalSpy changed(&link, &CentreLink::pathFailedChanged);
    link.start();
    // Eight NULLs sent 100 ms apart span about 700 ms, more than the 600 ms of failAfterMs. Had
    // the NAKs not counted as answers, the path would have failed by now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return centre.sim->frames().size() >= 8; }, Bound));
    EXPECT_EQ(centre.sim->frames()[0].frame.id, "NULL");
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(link.pathFailed());

    centre.sim->set_mode(centresim::Mode::Silent);
    // One change, not one for each NULL left unanswered; its argument is the new state, true for
    // failed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 1; }, Bound));
    EXPECT_TRUE(changed[0][0].toBool());
    EXPECT_TRUE(link.pathFailed());
    centre.sim->set_mode(centresim::Mode::Ack);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 2; }, Bound));
    EXPECT_FALSE(changed[1][0].toBool());
    EXPECT_FALSE(link.pathFailed());
    EXPECT_TRUE(link.lastAnswer().isValid());
}

TEST(CentreLink, SettingsAreReadFromTheCentreGroup)
{
    TempConfigHome home;
    const QString keyFile = home.path() + QStringLiteral("/centre.key");
    {
        // The inner block closes the file, so its text is on disk before the settings are read.
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Lower-case digits and the newline at the end must both be accepted.
        f.write("00112233445566778899aabbccddeeff\n");
    }
    const QString badKey = home.path() + QStringLiteral("/bad.key");
    {
        QFile f(badKey);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 16 hex digits make only 8 bytes, too short for a key.
        f.write("0011223344556677");
    }
    using Pairs = std::vector<std::pair<const char *, QString>>;
    // A valid minimum to which each case adds its own pairs. The account is in lower case to show
    // that it is read as 12AB.
    const Pairs base = {{"host", QStringLiteral("127.0.0.9")},
                        {"port", QStringLiteral("9111")},
                        {"account", QStringLiteral("12ab")}};
    const struct {
        const char *what;
        Pairs extra;
        bool ok;
        const char *problem;  // part of the problem's text
    } cases[] = {
        {"defaults", {}, true, ""},
        {"udp, CID, key, times",
         {{"transport", QStringLiteral("udp")},
          {"format", QStringLiteral("ADM-CID")},
          {"keyFile", keyFile},
          {"ackTimeout", QStringLiteral("5")},
          {"pollEvery", QStringLiteral("60")},
          {"failAfter", QStringLiteral("120")}},
         true,
         ""},
        {"off", {{"host", QString()}}, false, ""},
        {"port", {{"port", QStringLiteral("70000")}}, false, "centre/port"},
        {"transport", {{"transport", QStringLiteral("sctp")}}, false, "centre/transport"},
        {"account", {{"account", QStringLiteral("12")}}, false, "centre/account"},
        {"long CID account",
         {{"format", QStringLiteral("ADM-CID")}, {"account", QStringLiteral("123456")}},
         false,
         "centre/account"},
        {"key missing", {{"keyFile", keyFile + QStringLiteral("x")}}, false, "centre/keyFile"},
        {"short key", {{"keyFile", badKey}}, false, "centre/keyFile"},
        {"ack timeout", {{"ackTimeout", QStringLiteral("0")}}, false, "centre/ackTimeout"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        // The cases share one settings file, so without this a key such as transport would carry
        // over into the next case.
        settings.clear();
        for (const auto &[k, v] : base)
            settings.setValue(QStringLiteral("centre/") + QLatin1String(k), v);
        // Written after the base, so a case that names the same key, such as port, replaces the
        // valid value.
        for (const auto &[k, v] : c.extra)
            settings.setValue(QStringLiteral("centre/") + QLatin1String(k), v);
        CentreLink::Settings s;
        QString problem;
        EXPECT_EQ(CentreLink::readSettings(settings, &s, &problem), c.ok);
        EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
        // Both key files begin with these digits, so a message quoting either key would be caught.
        EXPECT_FALSE(problem.contains(QLatin1String("0011223344"))) << "the key never shows";
        // Among the accepted cases only the one that sets everything has more than two extra
        // pairs; the other checks the defaults.
        if (c.ok && c.extra.size() > 2) {
            EXPECT_TRUE(s.udp);
            EXPECT_TRUE(s.contactId);
            EXPECT_EQ(s.key.bytes.size(), 16u);
            // The file holds seconds and the settings milliseconds: 5 becomes 5000.
            EXPECT_EQ(s.ackTimeoutMs, 5000);
            EXPECT_EQ(s.account, QStringLiteral("12AB"));
        } else if (c.ok) {
            EXPECT_FALSE(s.udp);
            EXPECT_TRUE(s.key.empty());
            // Defaults when the file gives no times: a poll every 90 seconds and a failed path
            // after 180, room for two polls.
            EXPECT_EQ(s.pollEveryMs, 90000);
            EXPECT_EQ(s.failAfterMs, 180000);
            EXPECT_EQ(s.ackTimeoutMs, 10000);
        }
    }
}
