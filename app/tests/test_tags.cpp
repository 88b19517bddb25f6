// SPDX-License-Identifier: MIT
// RFID tags at the panel: the reader's texts as presentations (ids, repeats, babbling, a scan
// gun's lines), the core with a 125 kHz reader on a pseudo-terminal of the reader simulator
// (presentation, repeat, unknown tag, the lock shared with the keypad, tags/requireCode, a
// reader absent, hung up, babbling and back), and the program's --user tag and untag with one
// presentation to a running panel.
#include "jobthread.h"
#include "panelcore.h"
#include "panelprocess.h"
#include "panelstore.h"
#include "tagdoor.h"
#include "tagid.h"
#include "tagpresence.h"
#include "tagreaderlink.h"
#include "usercode.h"
#include "wirelessalarmwidget.h"

#include "confighome.h"
#include "coredoor.h"
#include "smscommands.h"
#include "storedhistory.h"

#include <loopback/loopback.h>
#include <raw.h>
#include <sim.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <smssim/simulator.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using S = ArmState;
using Verdict = TagPresence::Verdict;

TEST(TagPresence, IdsRepeatsAndBabbling)
{
    const struct {
        QByteArray text;
        QByteArray id;  // empty: no id
    } ids[] = {
        {"0a:1b:2c:3d:4e", "0a:1b:2c:3d:4e"},
        {"0A:1B:2C:3D:4E", "0a:1b:2c:3d:4e"},
        {"6901234567892\r\n", "6901234567892"},
        {"  ab12 ", "ab12"},
        {"", ""},
        {"\r\n", ""},
        {"ab 12", ""},
        {QByteArray("ab\x01"
                    "2"),
         ""},
        {"caf\xc3\xa9", ""},
        {QByteArray(64, 'a'), QByteArray(64, 'a')},
        {QByteArray(65, 'a'), ""},
    };
    for (const auto &c : ids) {
        SCOPED_TRACE(c.text.toHex().toStdString());
        EXPECT_EQ(tagId(c.text), c.id);
        EXPECT_EQ(tagIdProblem(c.text).isEmpty(), !c.id.isEmpty());
    }

    // Held at the reader: read again and again within 3 s of the last read, one presentation.
    const struct {
        int64_t atMs;
        QByteArray text;
        Verdict verdict;
    } steps[] = {
        {0, "0a:0a:0a:0a:0a", Verdict::Presented},
        {1000, "0a:0a:0a:0a:0a", Verdict::Repeat},
        {3500, "0a:0a:0a:0a:0a", Verdict::Repeat},
        {6499, "0a:0a:0a:0a:0a", Verdict::Repeat},
        {9499, "0a:0a:0a:0a:0a", Verdict::Presented},
        {9600, "bb:bb:bb:bb:bb", Verdict::Presented},
        {9700, "0a:0a:0a:0a:0a", Verdict::Presented},
        // Garbage counts as an event; five within 2 s are babbling, and the count starts again.
        {9800, "no tag", Verdict::Garbage},
        {9900, "cc:cc:cc:cc:cc", Verdict::Babbling},
        {9950, "cc:cc:cc:cc:cc", Verdict::Presented},
        {9960, "cc:cc:cc:cc:cc", Verdict::Repeat},
        // Babbling forgot the last tag.
        {20000, "dd:dd:dd:dd:dd", Verdict::Presented},
    };
    TagPresence presence;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.atMs) + " " + s.text.toStdString());
        QByteArray tag;
        EXPECT_EQ(presence.take(s.text, s.atMs, &tag), s.verdict);
        if (s.verdict == Verdict::Presented) {
            EXPECT_EQ(tag, tagId(s.text));
        }
    }
}

TEST(TagPresence, ScanGunBurstsBecomeLines)
{
    const struct {
        std::vector<QByteArray> bursts;
        std::vector<QByteArray> lines;
        QByteArray left;
    } cases[] = {
        {{"6901234567892\r"}, {"6901234567892"}, ""},
        {{"6901234567", "892\r\n"}, {"6901234567892"}, ""},
        {{"a\rb\nc"}, {"a", "b"}, "c"},
        {{"\r\n\r\n"}, {}, ""},
        // Longer than an id can be: handed back whole, so it is taken as garbage.
        {{QByteArray(70, 'x')}, {QByteArray(65, 'x')}, QByteArray(5, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bursts.front().left(20).toStdString());
        QByteArray pending;
        std::vector<QByteArray> got;
        for (const QByteArray &b : c.bursts)
            for (const QByteArray &line : TagPresence::lines(&pending, b))
                got.push_back(line);
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(pending, c.left);
    }
}

const QByteArray AnnaTag = "0a:1b:2c:3d:4e";
const QByteArray AnnaTagBytes("\x0a\x1b\x2c\x3d\x4e", 5);
const QByteArray UnknownTagBytes("\x99\x88\x77\x66\x55", 5);

// A 125 kHz reader of the reader simulator behind a link of its own (as udev names a reader
// by its id), so that a reader can go away and come back under the same name.
class Reader
{
public:
    explicit Reader(const QString &link_) : link(link_) { }
    bool plugIn()
    {
        reader_sim::Options options;
        options.mode = "raw";
        options.settings = "19200, 8, 1, n";
        options.pace_ms = 0;
        options.chunk = 4096;
        std::string error;
        sim = reader_sim::ReaderSim::create(options, &error);
        if (!sim) {
            ADD_FAILURE() << error;
            return false;
        }
        QFile::remove(link);
        return QFile::link(QString::fromStdString(sim->path()), link);
    }
    void hangUp() { sim->hang_up(); }
    void send(const QByteArray &bytes)
    {
        sim->feed_raw(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }

    const QString link;
    std::unique_ptr<reader_sim::ReaderSim> sim;
};

// The core with anna (code 1234, her tag) and bob (code 5678, no tag), a reader on the
// simulator's line and a clock the test moves. No gateway; an SMS daemon that takes SMS
// commands (nothing of this sends an SMS: no number is applied, the commands come from the
// numbers of --sms-from).
class TagCoreTest : public ::testing::Test
{
protected:
    static constexpr int64_t Start = 1'800'000'000'000;

    void SetUp() override
    {
        home = std::make_unique<TempConfigHome>();
        reader = std::make_unique<Reader>(home->path() + QLatin1String("/reader"));
        QSettings settings(home->settingsFile(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("arming/exitDelay"), 30);
        settings.setValue(QStringLiteral("tags/reader"), QStringLiteral("125k"));
        settings.setValue(QStringLiteral("tags/device"), reader->link);
        PanelStore store(home->databaseFile());
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        ASSERT_TRUE(store.addUser({QStringLiteral("anna"), hashCode("1234", 1000), false}, &error));
        ASSERT_TRUE(store.addUser({QStringLiteral("bob"), hashCode("5678", 1000), false}, &error));
        ASSERT_TRUE(store.setTag(QStringLiteral("anna"), hashTag(AnnaTag), &error));
        ASSERT_TRUE(store.addSmsSender(QStringLiteral("+4930123456"), 10, &error));
        ASSERT_TRUE(sms.start());
    }

    void TearDown() override
    {
        core.reset();
        reader.reset();
        home.reset();
    }

    void start(bool requireCode = false, bool plugIn = true)
    {
        QSettings(home->settingsFile(), QSettings::NativeFormat)
            .setValue(QStringLiteral("tags/requireCode"), requireCode);
        if (plugIn) {
            ASSERT_TRUE(reader->plugIn());
        }
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        core = std::make_unique<PanelCore>(nowhere, QByteArray::fromStdString(sms.host()));
        core->setClock([this] { return now; });
        answers = std::make_unique<QSignalSpy>(core->tags(), &TagDoor::answered);
        ASSERT_TRUE(core->tags()->configured());
        core->tags()->reader()->setReopenMs(100);
        core->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return core->hasUsers(); }, 5000));
        if (plugIn) {
            ASSERT_TRUE(reading());
        }
    }

    bool reading()
    {
        return QTest::qWaitFor([&] { return core->tags()->reader()->reading(); }, 5000);
    }

    // An SMS command from the number of --sms-from, once the receiver is registered, taken in.
    void smsCommand(const std::string &text)
    {
        ASSERT_TRUE(sms.wait_receivers(1, std::chrono::seconds(5)));
        QSignalSpy handled(core->smsCommands(), &SmsCommands::handled);
        ASSERT_EQ(sms.push(smssim::incoming_sms_line("+4930123456", "2026/12/13,21:03:05", text)),
                  1u);
        ASSERT_TRUE(handled.wait(5000));
    }

    // Presents bytes at the reader and waits for the core's answer to it.
    QString present(const QByteArray &bytes)
    {
        const int before = int(answers->size());
        reader->send(bytes);
        if (!QTest::qWaitFor([&] { return answers->size() > before; }, 5000)) {
            ADD_FAILURE() << "no answer";
            return QString();
        }
        return answers->last().at(0).toString();
    }

    PanelCore::Answer keypad(PanelCore::Action action, const char *code)
    {
        return askDoor(*core, action, code, PanelCore::Via::Keypad);
    }

    bool shows(S state)
    {
        return QTest::qWaitFor([&] { return core->state() == state; }, 5000);
    }

    bool lineSays(const char *text)
    {
        const bool said = QTest::qWaitFor(
            [&] { return core->tags()->line().contains(QLatin1String(text)); }, 5000);
        if (!said)
            ADD_FAILURE() << "line: " << core->tags()->line().toStdString();
        return said;
    }

    // The history's events, once what was committed before is on the disk.
    std::vector<PanelStore::Event> history() { return storedHistory(*core, home->databaseFile()); }

    int events(const QString &what, const char *via = nullptr)
    {
        int n = 0;
        for (const PanelStore::Event &e : history())
            n += e.what.startsWith(what) && (!via || e.via == QLatin1String(via));
        return n;
    }

    std::unique_ptr<TempConfigHome> home;
    smssim::Simulator sms;
    std::unique_ptr<Reader> reader;
    std::unique_ptr<PanelCore> core;
    std::unique_ptr<QSignalSpy> answers;
    int64_t now = Start;
};

TEST_F(TagCoreTest, AKnownTagTogglesAHeldOneIsOnePresentationAnUnknownOneIsAWrongCode)
{
    start();
    EXPECT_EQ(core->state(), S::ArmedAway);
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("disarmed by anna"));
    EXPECT_TRUE(shows(S::Disarmed));
    EXPECT_EQ(core->stateUser(), QStringLiteral("anna"));
    EXPECT_EQ(core->stateVia(), QStringLiteral("tag"));
    // Held for 6 s, read each second: no further presentation (the next one arms, not disarms).
    TagReaderLink *link = core->tags()->reader();
    for (int i = 0; i < 6; ++i) {
        now += 1000;
        const int before = link->textsTaken();
        reader->send(AnnaTagBytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return link->textsTaken() > before; }, 5000));
    }
    now += 3000;
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("armed away by anna (exit delay 30 s)"));
    EXPECT_TRUE(shows(S::Arming));
    EXPECT_EQ(answers->size(), 2);
    EXPECT_EQ(core->countdownSeconds(), 30);
    // During the exit delay a tag disarms too.
    now += 3000;
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("disarmed by anna"));
    EXPECT_TRUE(shows(S::Disarmed));

    EXPECT_EQ(present(UnknownTagBytes), QStringLiteral("unknown tag"));
    EXPECT_EQ(core->state(), S::Disarmed);
    EXPECT_EQ(events(QStringLiteral("unknown tag"), "tag"), 1);
    EXPECT_EQ(events(QStringLiteral("disarmed"), "tag"), 2);
    // Neither id reaches the history.
    for (const PanelStore::Event &e : history())
        EXPECT_FALSE(e.what.contains(QLatin1String("0a:1b")) || e.what.contains("99:88"));
}

TEST_F(TagCoreTest, TheLockCountsKeypadSmsAndTagAlikeAndATagForgivesNothing)
{
    start();
    using A = PanelCore::Action;
    using O = PanelCore::Outcome;
    // Two wrong codes at the keypad and one by SMS, anna's tag (it disarms, and forgives none of
    // them), an unknown tag and one more wrong code: five by three means, the lock.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(keypad(A::Disarm, "1111").outcome, O::WrongCode);
    smsCommand("1111 DISARM");
    EXPECT_EQ(events(QStringLiteral("wrong code"), "sms"), 1);
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("disarmed by anna"));
    now += 3000;
    EXPECT_EQ(present(UnknownTagBytes), QStringLiteral("unknown tag"));
    EXPECT_EQ(keypad(A::ArmAway, "2222").outcome, O::WrongCode);
    // Locked for every means: the tag is not even checked, nor is a right code.
    now += 3000;
    EXPECT_TRUE(present(AnnaTagBytes).startsWith(QLatin1String("code entry locked until")));
    EXPECT_EQ(keypad(A::ArmAway, "1234").outcome, O::Locked);
    smsCommand("1234 ARM");  // nothing runs, nothing is answered
    EXPECT_TRUE(shows(S::Disarmed));
    EXPECT_EQ(events(QStringLiteral("code entry locked after 5 wrong codes"), "keypad"), 1);
    int refusedTags = 0;
    for (const PanelStore::Event &e : history())
        refusedTags += e.what.startsWith(QLatin1String("code refused: code entry locked")) &&
                       e.what.endsWith(QLatin1String("(via tag)"));
    EXPECT_EQ(refusedTags, 1);
    // After the lock the tag works again.
    now += CodeLock::LockMs + 3000;
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("armed away by anna (exit delay 30 s)"));
}

TEST_F(TagCoreTest, RequireCodeMakesADisarmByTagWaitForTheUsersCodeWithin30Seconds)
{
    start(true);
    using A = PanelCore::Action;
    using O = PanelCore::Outcome;
    QSignalSpy wanted(core->tags(), &TagDoor::codeWanted);
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("anna: your code within 30 s to disarm"));
    ASSERT_EQ(wanted.size(), 1);
    EXPECT_EQ(wanted.at(0).at(0).toString(), QStringLiteral("anna"));
    EXPECT_EQ(wanted.at(0).at(1).toInt(), 30);
    EXPECT_EQ(core->state(), S::ArmedAway);
    // Her code on the keypad within the 30 s: the tag's disarm.
    now += 29'000;
    const PanelCore::Answer done = keypad(A::Disarm, "1234");
    EXPECT_EQ(done.outcome, O::Done);
    EXPECT_TRUE(shows(S::Disarmed));
    EXPECT_EQ(core->stateVia(), QStringLiteral("tag"));
    EXPECT_EQ(events(QStringLiteral("tag read: the disarm waits for the code"), "tag"), 1);

    // Arming by tag needs no code.
    now += 3000;
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("armed away by anna (exit delay 30 s)"));
    EXPECT_TRUE(shows(S::Arming));
    // A wait that ran out: her code is an ordinary keypad disarm; a wrong one counts as ever.
    now += 3000;
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("anna: your code within 30 s to disarm"));
    now += 30'000;
    EXPECT_EQ(keypad(A::Disarm, "1111").outcome, O::WrongCode);
    EXPECT_EQ(keypad(A::Disarm, "1234").outcome, O::Done);
    EXPECT_TRUE(shows(S::Disarmed));
    EXPECT_EQ(core->stateVia(), QStringLiteral("keypad"));
    // An unknown tag asks for nothing.
    ASSERT_EQ(keypad(A::ArmHome, "5678").outcome, O::Done);
    now += 3000;
    EXPECT_EQ(present(UnknownTagBytes), QStringLiteral("unknown tag"));
    EXPECT_EQ(wanted.size(), 2);
}

TEST_F(TagCoreTest, AReaderAbsentHungUpOrBabblingIsTroubleAndIsOpenedAgain)
{
    start(false, false);
    // Absent at the start: the line and one trouble event, and the panel goes on.
    EXPECT_TRUE(lineSays("Tag reader: absent, retrying"));
    EXPECT_EQ(keypad(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Done);
    ASSERT_TRUE(reader->plugIn());
    ASSERT_TRUE(reading());
    EXPECT_TRUE(lineSays("Tag reader: reading"));
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("armed away by anna (exit delay 30 s)"));

    // Unplugged: the driver's monitor ends, the link sees it within its check.
    reader->hangUp();
    EXPECT_TRUE(lineSays("Tag reader: hung up, retrying"));
    EXPECT_EQ(keypad(PanelCore::Action::Disarm, "1234").outcome, PanelCore::Outcome::Done);
    ASSERT_TRUE(reader->plugIn());
    ASSERT_TRUE(reading());
    now += 3000;
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("armed away by anna (exit delay 30 s)"));

    // Babbling: five ids in one burst are noise, closed before any of them counts as a wrong
    // code (and the fifth leaves nothing on the line for the next opening).
    QByteArray noise;
    for (int i = 0; i < 5 * 5; ++i)
        noise.append(char(i * 37 + 11));
    reader->send(noise);
    EXPECT_TRUE(lineSays("Tag reader: garbage, retrying"));
    ASSERT_TRUE(reading());
    now += 3000;
    EXPECT_EQ(present(AnnaTagBytes), QStringLiteral("disarmed by anna"));

    EXPECT_EQ(events(QStringLiteral("tag reader")), 6);
    EXPECT_EQ(events(QStringLiteral("tag reader ") + reader->link + " does not open"), 1);
    EXPECT_EQ(events(QStringLiteral("tag reader ") + reader->link + " hung up"), 1);
    EXPECT_EQ(events(QStringLiteral("tag reader ") + reader->link + " sends garbage: closed"), 1);
    EXPECT_EQ(events(QStringLiteral("tag reader ") + reader->link + " reading again"), 3);
    EXPECT_EQ(events(QStringLiteral("unknown tag")), 0);
    EXPECT_EQ(events(QStringLiteral("wrong code")), 0);
}

// The window with a reader and tags/requireCode: the reader's line beside the gateway's, room
// for it on the board's screen, and a disarm by tag that opens the code page for the tag's
// user.
TEST_F(TagCoreTest, TheWindowShowsTheReaderAndAsksTheTagsUserForTheCode)
{
    QSettings(home->settingsFile(), QSettings::NativeFormat)
        .setValue(QStringLiteral("tags/requireCode"), true);
    ASSERT_TRUE(reader->plugIn());
    const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
    WirelessAlarmWidget window(nowhere, nowhere);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto child = [&](const char *name) {
        QWidget *w = window.findChild<QWidget *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    };
    auto *line = qobject_cast<QLabel *>(child("linksState"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return line->text().startsWith(QLatin1String("Tag reader: reading")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return child("armingBar")->isVisible(); }, 5000));
    EXPECT_LE(window.height(), 480);
    for (const QSize size : {window.size(), QSize(800, 480)}) {
        window.resize(size);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QWidget *group = child("groupBox_2");
        EXPECT_GE(group->height(), group->minimumSizeHint().height());
        // The links' line under the Status group, in the window, its longest texts whole
        // (beside the SMS commands' longest on the board's screen).
        EXPECT_TRUE(window.rect().contains(line->geometry()));
        EXPECT_GT(line->geometry().top(), group->geometry().bottom());
        const QLatin1String beside(
            size == QSize(800, 480) ? "   SMS commands: not connected, retrying" : "");
        for (const char *text : {"Tag reader: absent, retrying", "Tag reader: hung up, retrying",
                                 "Tag reader: garbage, retrying"})
            EXPECT_GE(line->contentsRect().width(),
                      line->fontMetrics().horizontalAdvance(QLatin1String(text) + beside))
                << text;
    }

    reader->send(AnnaTagBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return child("codePad")->isVisible(); }, 5000));
    EXPECT_EQ(qobject_cast<QLabel *>(child("codeTitle"))->text(),
              QStringLiteral("Tag of anna: code to disarm within 30 s"));
    for (const char *key : {"codeKey1", "codeKey2", "codeKey3", "codeKey4", "codeKeyOK"})
        QTest::mouseClick(qobject_cast<QPushButton *>(child(key)), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.core()->state() == S::Disarmed; }, 5000));
    EXPECT_EQ(window.core()->stateVia(), QStringLiteral("tag"));
    EXPECT_EQ(qobject_cast<QLabel *>(child("armingNote"))->text(),
              QStringLiteral("disarmed by anna"));
}

// The program: --user tag and untag, and a tag presented to the running panel.
class TagCommandTest : public PanelProcessTest
{
protected:
    void SetUp() override
    {
        QSettings(QString::fromStdString(settingsFile), QSettings::NativeFormat)
            .setValue(QStringLiteral("codes/kdfIterations"), 1000);
        ASSERT_EQ(cli({"--user", "add", "anna"}, "2580\n"), 0) << cliErr.toStdString();
        ASSERT_EQ(cli({"--user", "add", "zed", "--duress"}, "1397\n"), 0) << cliErr.toStdString();
    }

    std::vector<PanelStore::User> users()
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        EXPECT_TRUE(store.open(&error, true)) << error.toStdString();
        return store.users(&error);
    }
};

TEST_F(TagCommandTest, TagsAreEnrolledHashedListedAndRemoved)
{
    const struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char *expected;
    } refusals[] = {
        {{"--user", "tag", "nobody", "0a:1b:2c:3d:4e"}, "", 1, "alarmpanel: no user nobody\n"},
        {{"--user", "tag", "zed", "0a:1b:2c:3d:4e"},
         "",
         1,
         "alarmpanel: zed is a duress user: only a code can be one\n"},
        {{"--user", "tag", "anna", "0a 1b"},
         "",
         1,
         "alarmpanel: a tag id has 1 to 64 printable ASCII characters without spaces\n"},
        {{"--user", "tag", "anna"},
         std::string(80, 'a') + "\n",
         1,
         "alarmpanel: the tag id's line is longer than 64 bytes\n"},
        {{"--user", "tag", "anna"},
         "",
         1,
         "alarmpanel: a tag id has 1 to 64 printable ASCII characters without spaces\n"},
        {{"--user", "untag", "anna"}, "", 1, "alarmpanel: anna has no tag\n"},
        {{"--user", "untag", "nobody"}, "", 1, "alarmpanel: no user nobody\n"},
        {{"--user", "untag"}, "", 2, "--user untag needs a user's name"},
        {{"--user", "untag", "anna", "0a"}, "", 2, "--user takes no argument \"0a\""},
    };
    for (const auto &c : refusals) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(cli(c.args, c.input), c.status);
        EXPECT_TRUE(cliErr.contains(QLatin1String(c.expected))) << cliErr.toStdString();
        for (const PanelStore::User &u : users())
            EXPECT_TRUE(u.tag.isEmpty()) << u.name.toStdString();
    }

    // On the command line, and (another tag replacing it) from standard input, as
    // `tagreader watch 125k | head -n 1` gives it.
    ASSERT_EQ(cli({"--user", "tag", "anna", "0A:1B:2C:3D:4E"}), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--user", "tag", "anna"}, "ff:ee:dd:cc:bb\n"), 0) << cliErr.toStdString();
    const std::vector<PanelStore::User> stored = users();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].tag.startsWith("pbkdf2-sha256$10000$")) << stored[0].tag.data();
    EXPECT_TRUE(codeMatches("ff:ee:dd:cc:bb", stored[0].tag));
    EXPECT_FALSE(codeMatches("0a:1b:2c:3d:4e", stored[0].tag));
    EXPECT_TRUE(codeMatches("2580", stored[0].code));
    ASSERT_EQ(cli({"--user", "list"}), 0);
    EXPECT_EQ(out(), QStringLiteral("anna tag\nzed duress\n"));
    ASSERT_EQ(cli({"--user", "list", "--json"}), 0);
    EXPECT_TRUE(
        out().startsWith(QLatin1String("{\"duress\":false,\"name\":\"anna\",\"tag\":true}")))
        << out().toStdString();

    ASSERT_EQ(cli({"--user", "untag", "anna"}), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--user", "list"}), 0);
    EXPECT_EQ(out(), QStringLiteral("anna\nzed duress\n"));
    // A user removed takes the tag along: one added under the name has none.
    ASSERT_EQ(cli({"--user", "tag", "anna", "ab12"}), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--user", "add", "bob"}, "4444\n"), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--user", "remove", "anna"}), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--user", "add", "anna"}, "2580\n"), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--user", "list"}), 0);
    EXPECT_EQ(out(), QStringLiteral("anna\nbob\nzed duress\n"));

    ASSERT_EQ(cli({"--history"}), 0);
    EXPECT_TRUE(out().contains(QLatin1String("tag of anna enrolled (via cli)")))
        << out().toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("tag of anna removed (via cli)")))
        << out().toStdString();
    for (const char *id : {"0a:1b", "0A:1B", "ff:ee", "ab12"})
        EXPECT_FALSE(out().contains(QLatin1String(id))) << id;
}

TEST_F(TagCommandTest, ARunningPanelDisarmsWithAnEnrolledTag)
{
    reader_sim::Options options;
    options.mode = "raw";
    options.settings = "19200, 8, 1, n";
    options.pace_ms = 0;
    options.chunk = 4096;
    std::string error;
    const auto sim = reader_sim::ReaderSim::create(options, &error);
    ASSERT_TRUE(sim) << error;
    {
        QSettings settings(QString::fromStdString(settingsFile), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("tags/reader"), QStringLiteral("125k"));
        settings.setValue(QStringLiteral("tags/device"), QString::fromStdString(sim->path()));
    }
    ASSERT_EQ(cli({"--user", "tag", "anna", "0a:1b:2c:3d:4e"}), 0) << cliErr.toStdString();
    const std::string nowhere = loopback::random_loopback_host();
    startPanel(nowhere, nowhere);
    ASSERT_TRUE(loggedWithin("(125k) reading"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(dir.path() + "/alarmpanel/control"); }, 10000));
    sim->feed_raw(reinterpret_cast<const uint8_t *>(AnnaTagBytes.constData()), 5);
    ASSERT_TRUE(loggedWithin("tag: disarmed by anna"));
    ASSERT_EQ(cli({"--status", "--json"}), 0) << cliErr.toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"state\":\"disarmed\""))) << out().toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"via\":\"tag\""))) << out().toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"tags\":\"Tag reader: reading\"")))
        << out().toStdString();
    EXPECT_FALSE(log().contains(QLatin1String("0a:1b"))) << log().toStdString();
}

}  // namespace
