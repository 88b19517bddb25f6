// SPDX-License-Identifier: MIT
// The users of the panel's codes: what alarmpanel --user accepts and refuses (the real
// program, with folders of its own), the codes' stored form, reading a code from a pipe and
// from a pseudo-terminal with the echo off, and the database's users, arming state and the
// history's detail, also in a file made by an earlier version.
#include "codeinput.h"
#include "confighome.h"
#include "panelprocess.h"
#include "panelstore.h"
#include "usercode.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A cheap count: the tests check what a code does, not what it costs.
constexpr int TestIterations = 1000;

// Each test runs the real program and then looks at three things: its exit status, what it
// printed, and the database opened straight from the test. Every helper opens a store of its own
// for the one call, so none is held open here while the program runs.
class UserCommandTest : public PanelProcessTest
{
protected:
    // The count is set in the constructor so that it is in the settings file before a test body
    // starts the program. The temporary QSettings writes its value out when it is destroyed at the
    // end of the statement.
    UserCommandTest()
    {
        QSettings(QString::fromStdString(settingsFile), QSettings::NativeFormat)
            .setValue(QStringLiteral("codes/kdfIterations"), TestIterations);
    }

    // Runs alarmpanel with args and input as its standard input; its exit status, or -1.
    int runWith(const std::vector<std::string> &args, const std::string &input = {})
    {
        // The tests look at log() and outFile right after a run and expect that run's text alone:
        // the loop over bad input, for instance, wants exactly one line after each command.
        return runCommand(args, input, outFile, errFile);
    }

    std::vector<PanelStore::User> users()
    {
        // Opened without the flag that readers pass, so a missing database is made here. A test
        // that checks that no file exists must therefore not call users() or names() first.
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        EXPECT_TRUE(store.open(&error)) << error.toStdString();
        return store.users(&error);
    }

    // Stores a state without any event, as if it had held since time 1 with no user named. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    void setArming(const char *state)
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        PanelStore::Change change;
        change.arming = PanelStore::Arming{QLatin1String(state), 1, {}, QStringLiteral("test")};
        ASSERT_TRUE(store.commit(change, &error)) << error.toStdString();
    }

    // A space is a clear separator, since a user's name may not contain one. The order is the
    // store's, which is by name.
    QString names()
    {
        QStringList list;
        for (const PanelStore::User &u : users())
            list << u.name;
        return list.join(QLatin1Char(' '));
    }
};

TEST_F(UserCommandTest, BadInputIsRefusedWithItsReasonAndChangesNothing)
{
    // The one user every case below must leave in place. The name serves the "exists" case, and
    // the code differs from 2468, which the loop searches for in the messages.
    ASSERT_EQ(runWith({"--user", "add", "alice"}, "1357\n"), 0) << log().toStdString();
    // Status 1 means the command was understood but its code or user was refused; status 2 means
    // the command line itself was wrong. The expected text is only searched for, so an entry that
    // ends in a line feed also pins the end of the message.
    const struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char *expected;
    } cases[] = {
        {{"--user", "add", "bob"}, "123\n", 1, "alarmpanel: a code has 4 to 8 digits\n"},
        {{"--user", "add", "bob"}, "123456789\n", 1, "alarmpanel: a code has 4 to 8 digits\n"},
        {{"--user", "add", "bob"}, "12a4\n", 1, "alarmpanel: a code has digits only\n"},
        {{"--user", "add", "bob"}, "", 1, "alarmpanel: a code has 4 to 8 digits\n"},
        // Refused, not cut to its first 64 bytes.
        {{"--user", "add", "bob"},
         std::string(100, '7') + "\n",
         1,
         "alarmpanel: the code's line is longer than 64 bytes\n"},
        {{"--user", "add", "alice"}, "2468\n", 1, "alarmpanel: user alice exists\n"},
        {{"--user", "remove", "carl"}, "", 1, "alarmpanel: no user carl\n"},
        {{"--user", "add", "bob", "2468"},
         "",
         2,
         "alarmpanel: a code is read from standard input, never from the command line: other "
         "users see the command line (try --help)\n"},
        {{"--user", "add", "bob", "--code", "2468"}, "", 2, "never from the command line"},
        {{"--pin=2468", "--user", "add", "bob"}, "", 2, "never from the command line"},
        {{"--user", "add", "bob smith"}, "2468\n", 2, "a user's name has 1 to 32 letters"},
        {{"--user", "add", std::string(33, 'b')}, "2468\n", 2, "a user's name has 1 to 32"},
        {{"--user", "add"}, "2468\n", 2, "--user add needs a user's name"},
        {{"--user", "rename", "bob"},
         "",
         2,
         "--user needs add, remove, list, tag or untag, not \"rename\""},
        {{"--user", "list", "bob"}, "", 2, "--user takes no argument \"bob\""},
        {{"--user", "remove", "alice", "--duress"}, "", 2, "--duress goes with --user add"},
        {{"--user", "list", "--history"}, "", 2, "--history and --user do not go together"},
        {{"--arm", "night"}, "", 2, "--arm needs away or home, not \"night\""},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        // The input is cut to 20 characters to keep the case of 100 digits readable in a failure
        // report.
        SCOPED_TRACE(trace + "< " + c.input.substr(0, 20));
        EXPECT_EQ(runWith(c.args, c.input), c.status) << log().toStdString();
        EXPECT_TRUE(log().contains(QLatin1String(c.expected))) << log().toStdString();
        // One line feed means the reason and nothing else: no usage text and no second message.
        EXPECT_EQ(log().count(QLatin1Char('\n')), 1) << log().toStdString();
        // Neither the code typed nor the one given on the command line is echoed.
        EXPECT_FALSE(log().contains(QLatin1String("2468"))) << log().toStdString();
        // Checked after each case, so a change shows up at the command that made it and not at the
        // end of the list.
        EXPECT_EQ(names(), QStringLiteral("alice"));
    }
}

TEST_F(UserCommandTest, AddListAndRemoveUsers)
{
    // On a pipe one line is read: the second code of it is not asked for, nor taken.
    ASSERT_EQ(runWith({"--user", "add", "alice"}, "1234\n5678\n"), 0) << log().toStdString();
    // No line feed here: the end of the input ends the code just as well.
    ASSERT_EQ(runWith({"--user", "add", "bob", "--duress"}, "2468"), 0) << log().toStdString();
    ASSERT_EQ(runWith({"--user", "add", "carol.k"}, "13579\n"), 0) << log().toStdString();

    const std::vector<PanelStore::User> stored = users();
    ASSERT_EQ(stored.size(), 3u);
    // The users come back by name, so 0 is alice, 1 is bob and 2 is carol.k.
    EXPECT_TRUE(codeMatches("1234", stored[0].code));
    EXPECT_FALSE(codeMatches("5678", stored[0].code));
    EXPECT_FALSE(stored[0].duress);
    EXPECT_TRUE(codeMatches("2468", stored[1].code));
    EXPECT_TRUE(stored[1].duress);
    // Shows that the count from the settings file reached the stored form, where it stands between
    // the first two dollar signs.
    EXPECT_TRUE(stored[0].code.startsWith("pbkdf2-sha256$1000$")) << stored[0].code.data();

    ASSERT_EQ(runWith({"--user", "list"}), 0) << log().toStdString();
    // The plain list adds a word only for a duress user, while the JSON form below gives both
    // flags for each user, one object a line with its keys in alphabetical order.
    EXPECT_EQ(read(outFile), QStringLiteral("alice\nbob duress\ncarol.k\n"));
    ASSERT_EQ(runWith({"--user", "list", "--json"}), 0) << log().toStdString();
    EXPECT_EQ(read(outFile),
              QStringLiteral("{\"duress\":false,\"name\":\"alice\",\"tag\":false}\n"
                             "{\"duress\":true,\"name\":\"bob\",\"tag\":false}\n"
                             "{\"duress\":false,\"name\":\"carol.k\",\"tag\":false}\n"));

    // The history names the users, never a code.
    ASSERT_EQ(runWith({"--history"}), 0) << log().toStdString();
    const QString history = read(outFile);
    EXPECT_TRUE(history.contains(QLatin1String("user alice added (via cli)")))
        << history.toStdString();
    for (const char *code : {"1234", "5678", "2468", "13579"})
        EXPECT_FALSE(history.contains(QLatin1String(code))) << history.toStdString();

    // Armed (no stored state with users counts as armed): one ordinary user must remain.
    ASSERT_EQ(runWith({"--user", "remove", "carol.k"}), 0) << log().toStdString();
    // Allowed while armed because alice, an ordinary user, remains.
    ASSERT_EQ(runWith({"--user", "remove", "bob"}), 0) << log().toStdString();
    const char lastOne[] = "alarmpanel: alice is the last user who can disarm, and the panel is "
                           "armed\n";
    // The same removal is tried three times: with no stored state, with armed_home, and with
    // disarmed. Only the last may pass, so the stored state alone decides.
    EXPECT_EQ(runWith({"--user", "remove", "alice"}), 1);
    EXPECT_EQ(log(), QLatin1String(lastOne));
    setArming("armed_home");
    EXPECT_EQ(runWith({"--user", "remove", "alice"}), 1);
    EXPECT_EQ(log(), QLatin1String(lastOne));
    EXPECT_EQ(names(), QStringLiteral("alice"));
    setArming("disarmed");
    ASSERT_EQ(runWith({"--user", "remove", "alice"}), 0) << log().toStdString();
    ASSERT_EQ(runWith({"--user", "list"}), 0) << log().toStdString();
    EXPECT_TRUE(read(outFile).isEmpty());
}

// Looking at the users must leave no file behind. An absent database lists like an empty one:
// status 0 and no output. The fixture's own helpers are kept out of this test because opening the
// store would make the file.
TEST_F(UserCommandTest, ListWithoutADatabaseMakesNone)
{
    EXPECT_EQ(runWith({"--user", "list"}), 0) << log().toStdString();
    EXPECT_TRUE(read(outFile).isEmpty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(databaseFile)));
}

// Four events with less and less detail go through both output forms, to show which parts are
// printed when a field is empty.
TEST_F(UserCommandTest, HistoryShowsWhoHowAndTheStateAfter)
{
    {
        // The inner block ends the store's life before the program opens the same file.
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        PanelStore::Change change;
        // The arguments are time, event, user, way and state after it; trailing ones may be left
        // out, as in the last event.
        change.events.emplace_back(1000, QStringLiteral("armed"), QStringLiteral("alice"),
                                   QStringLiteral("keypad"), QStringLiteral("armed_away"));
        change.events.emplace_back(2000, QStringLiteral("SMS command"),
                                   QStringLiteral("+86\x1b[2J"), QStringLiteral("sms"));
        change.events.emplace_back(3000, QStringLiteral("entry delay"), QString(), QString(),
                                   QStringLiteral("pending"));
        change.events.emplace_back(4000, QStringLiteral("panel stopped"));
        ASSERT_TRUE(store.commit(change, &error)) << error.toStdString();
    }
    ASSERT_EQ(runWith({"--history"}), 0) << log().toStdString();
    const QStringList lines = read(outFile).split(QLatin1Char('\n'));
    // Four events and the empty piece that split() leaves after the last line feed.
    ASSERT_EQ(lines.size(), 5) << read(outFile).toStdString();
    // Only the end of the line is compared, from the two spaces before the event on, so the test
    // does not depend on how the time is written.
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("  armed (by alice via keypad, now armed_away)")))
        << lines[0].toStdString();
    // A peer's text is escaped in the detail as in the event.
    EXPECT_TRUE(lines[1].endsWith(QLatin1String("  SMS command (by +86\\x1B[2J via sms)")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QLatin1String("  entry delay (now pending)")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QLatin1String("  panel stopped"))) << lines[3].toStdString();

    ASSERT_EQ(runWith({"--history", "--json"}), 0) << log().toStdString();
    const QStringList json = read(outFile).split(QLatin1Char('\n'));
    ASSERT_EQ(json.size(), 5);
    // The keys are in alphabetical order, which puts the time between state and user. Two
    // searches, one on each side of it, leave its value out.
    EXPECT_TRUE(
        json[0].contains(QLatin1String("\"event\":\"armed\",\"state\":\"armed_away\",\"time\":")))
        << json[0].toStdString();
    EXPECT_TRUE(json[0].contains(QLatin1String("\"user\":\"alice\",\"via\":\"keypad\"}")))
        << json[0].toStdString();
    EXPECT_TRUE(json[1].contains(QLatin1String("\"user\":\"+86\\u001b[2J\"")))
        << json[1].toStdString();
    // An empty field is left out of the object altogether, not written as an empty string.
    for (const char *key : {"\"user\"", "\"via\"", "\"state\""})
        EXPECT_FALSE(json[3].contains(QLatin1String(key))) << json[3].toStdString();
}

// An empty answer from codeProblem() or userNameProblem() means the input is good. The bad codes
// each break one rule: "12a4" has a fitting length and fails on its letter, "123" has only digits
// and fails on its length.
TEST(UserCode, CodesAndNamesAreChecked)
{
    const struct {
        const char *code;
        const char *problem;
    } codes[] = {
        {"1234", ""},
        {"12345678", ""},
        {"123", "a code has 4 to 8 digits"},
        {"123456789", "a code has 4 to 8 digits"},
        {"", "a code has 4 to 8 digits"},
        {"12a4", "a code has digits only"},
        {"1234 ", "a code has digits only"},
        {"-123", "a code has digits only"},
    };
    for (const auto &c : codes)
        EXPECT_EQ(codeProblem(c.code), QLatin1String(c.problem)) << c.code;
    // The last name is the longest allowed: 26 letters and 6 digits make 32 characters.
    for (const char *good : {"a", "Alice", "night-shift_2.b", "abcdefghijklmnopqrstuvwxyz012345"})
        EXPECT_TRUE(userNameProblem(QLatin1String(good)).isEmpty()) << good;
    // One digit more makes 33 characters. The last name is "b" and an accented e in UTF-8, refused
    // although it is a letter.
    for (const char *bad : {"", "a b", "a/b", "abcdefghijklmnopqrstuvwxyz0123456", "b\xc3\xa9"})
        EXPECT_FALSE(userNameProblem(QString::fromUtf8(bad)).isEmpty()) << bad;
}

// The stored form has four parts split by dollar signs: scheme, count, salt and hash.
// codeMatches() needs nothing but this form and the code typed.
TEST(UserCode, StoredFormMatchesItsCodeOnly)
{
    const QByteArray stored = hashCode("1234", TestIterations);
    ASSERT_FALSE(stored.isEmpty());
    // Besides wrong digits these are a longer and a shorter code with the same start, so a match
    // on a prefix would be caught.
    for (const char *other : {"1235", "12345", "123", "", "4321"})
        EXPECT_FALSE(codeMatches(other, stored)) << other;
    EXPECT_TRUE(codeMatches("1234", stored));

    // A new salt each time; each form carries its own count and keeps working.
    const QByteArray again = hashCode("1234", TestIterations);
    const QByteArray dearer = hashCode("1234", 2 * TestIterations);
    // Part 2 is the salt and part 3 the hash. With a new salt the same code gives another hash, so
    // equal codes of two users do not look equal in the database.
    EXPECT_NE(stored.split('$')[2], again.split('$')[2]);
    EXPECT_NE(stored.split('$')[3], again.split('$')[3]);
    // 32 hex digits, which is a salt of 16 bytes.
    EXPECT_EQ(stored.split('$')[2].size(), 32);
    EXPECT_TRUE(codeMatches("1234", again));
    // The check takes its count from the form, here 2000, not from the setting. Codes stored under
    // an earlier setting go on working after it is changed.
    EXPECT_TRUE(codeMatches("1234", dearer));
    EXPECT_TRUE(dearer.startsWith("pbkdf2-sha256$2000$"));
    // A count of zero yields no form at all, and callers can tell the failure by the empty result.
    EXPECT_TRUE(hashCode("1234", 0).isEmpty());

    // Damaged forms match nothing, and a damaged count does not hold the check up.
    const QList<QByteArray> parts = stored.split('$');
    const QByteArray salt = parts[2];
    const QByteArray hash = parts[3];
    // Each entry with all its parts changes one thing in a form that would otherwise match. The
    // signs, the blank and "1e3" are spellings that a lenient number parser would accept; the
    // 14-digit count does not fit into 32 bits. The last entry has a fifth, empty part.
    const QByteArray malformed[] = {
        "",
        "1234",
        "pbkdf2-sha256$1000$" + salt,
        "pbkdf2-sha1$1000$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$-1000$" + salt + "$" + hash,
        "pbkdf2-sha256$+1000$" + salt + "$" + hash,
        "pbkdf2-sha256$ 1000$" + salt + "$" + hash,
        "pbkdf2-sha256$1e3$" + salt + "$" + hash,
        "pbkdf2-sha256$2000000000$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999999999$" + salt + "$" + hash,
        "pbkdf2-sha256$1000$" + salt.left(31) + "$" + hash,
        "pbkdf2-sha256$1000$$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash.left(62),
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "00",
        "pbkdf2-sha256$1000$" + salt + "$" + hash.toUpper(),
        "pbkdf2-sha256$1000$" + salt.left(30) + "zz$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "$",
    };
    // Times the whole list together, not each form.
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &form : malformed)
        EXPECT_FALSE(codeMatches("1234", form)) << form.constData();
    // The cap, not a timing goal: two billion iterations would take minutes.
    EXPECT_LT(timer.elapsed(), 20000);
}

TEST(UserCode, SettingSetsTheCountOfNewCodes)
{
    // Has to exist before the first call of newCodeIterations(), which is given no path and finds
    // the settings file by itself.
    TempConfigHome home;
    const QString file = home.settingsFile();
    // A missing setting simply means the default.
    EXPECT_EQ(newCodeIterations(), defaultCodeIterations());
    // 1000 is the lowest count accepted and 999 the first refused. A bad value does not stop
    // anything: the default is used and the problem is reported, so a typing error in the file
    // cannot make new codes cheaper to guess.
    const struct {
        QVariant value;
        int expected;
        bool problem;
    } cases[] = {
        {5000, 5000, false},
        {1000, 1000, false},
        {999, defaultCodeIterations(), true},
        {0, defaultCodeIterations(), true},
        {QStringLiteral("many"), defaultCodeIterations(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        QSettings(file, QSettings::NativeFormat)
            .setValue(QStringLiteral("codes/kdfIterations"), c.value);
        QString problem;
        EXPECT_EQ(newCodeIterations(&problem), c.expected);
        EXPECT_EQ(!problem.isEmpty(), c.problem) << problem.toStdString();
    }
}

// A pipe holding text, its write end closed; the read end as a FILE.
std::FILE *pipeWith(const std::string &text)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return nullptr;
    // Written before anybody reads, so the text must fit into the pipe's buffer or this would
    // block. The longest input here has 66 bytes.
    if (::write(fds[1], text.data(), text.size()) != ssize_t(text.size()))
        return nullptr;
    ::close(fds[1]);
    // The FILE takes over the read end, so the caller's fclose() closes it.
    return ::fdopen(fds[0], "r");
}

TEST(CodeInput, APipeGivesOneLine)
{
    // The column "left" shows how far readCode() reads. A line of 64 digits is taken with its line
    // feed and then refused for its length as a code. With 65 digits reading stops after the 65th
    // byte, so the line feed is still in the pipe. An empty first line is an answer of its own,
    // not skipped.
    const struct {
        std::string input;
        const char *code;
        const char *problem;
        std::string left;  // what stays in the pipe
    } cases[] = {
        {"1234\n5678\n", "1234", "", "5678\n"},
        {"87654321", "87654321", "", ""},
        {"1234\r\n", "1234", "", ""},
        {"\n1234\n", "", "a code has 4 to 8 digits", "1234\n"},
        {"12 34\n", "", "a code has digits only", ""},
        {std::string(64, '1') + "\n", "", "a code has 4 to 8 digits", ""},
        {std::string(65, '1') + "\n", "", "the code's line is longer than 64 bytes", "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        std::FILE *in = pipeWith(c.input);
        ASSERT_NE(in, nullptr);
        QByteArray code;
        QString problem;
        // The second argument asks for the code twice on a terminal; on a pipe it changes nothing,
        // as the untouched "5678" shows. Success and an empty problem must go together.
        EXPECT_EQ(readCode(in, true, &code, &problem), *c.problem == '\0');
        EXPECT_EQ(code, QByteArray(c.code));
        EXPECT_EQ(problem, QLatin1String(c.problem));
        char rest[256] = {};
        // Reads the descriptor past the FILE. Bytes that readCode() had drawn into the stream's
        // buffer would be missing here. With the write end closed an empty pipe gives 0 instead of
        // blocking.
        const ssize_t n = ::read(::fileno(in), rest, sizeof rest);
        EXPECT_EQ(std::string(rest, size_t(n > 0 ? n : 0)), c.left);
        std::fclose(in);
    }
}

// A pseudo-terminal pair: the code is read from the slave as from a user's terminal, the test
// types on the master and reads there what the terminal shows.
class CodeInputTerminal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The slave can be opened only after grantpt() and unlockpt(). O_NOCTTY keeps the pair
        // from becoming the controlling terminal of the test.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        in = ::fdopen(slave, "r");
        ASSERT_NE(in, nullptr);
    }
    // Also runs when SetUp() failed half way, hence the checks against the members' starting
    // values. fclose() closes the slave's descriptor too.
    void TearDown() override
    {
        if (in)
            std::fclose(in);
        if (master >= 0)
            ::close(master);
    }

    // Reads the master until the terminal has shown text; false after 10 s.
    bool shown(const std::string &text)
    {
        QElapsedTimer timer;
        timer.start();
        // The screen keeps everything read since it was last cleared, so text that has already
        // arrived is found without waiting.
        while (screen.find(text) == std::string::npos) {
            // The time left of the whole 10 seconds, so that output trickling in cannot stretch
            // the wait.
            const qint64 left = 10000 - timer.elapsed();
            pollfd p{master, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                return false;
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            screen.append(buffer, size_t(n));
        }
        return true;
    }

    void type(const char *text)
    {
        ASSERT_EQ(::write(master, text, strlen(text)), ssize_t(strlen(text)));
    }

    // Asks the terminal for its present setting through the slave; a failed query counts as no
    // echo.
    bool echoes()
    {
        termios t{};
        return ::tcgetattr(::fileno(in), &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

    int master = -1;
    std::FILE *in = nullptr;
    std::string screen;
};

TEST_F(CodeInputTerminal, AsksTwiceWithoutEchoAndRestoresTheTerminal)
{
    const struct {
        const char *first;
        const char *second;
        bool ok;
        const char *problem;
    } cases[] = {
        {"2468\n", "2468\n", true, ""},
        {"2468\n", "2469\n", false, "the two codes differ"},
    };
    // Both rounds use the same terminal, so the second also shows that the first left it usable.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        ASSERT_TRUE(echoes());
        screen.clear();
        QByteArray code;
        QString problem;
        bool ok = false;
        // readCode() blocks until a line is typed, so it needs a thread of its own while the test
        // plays the user. Its results may be looked at only after join().
        std::thread reader([&] { ok = readCode(in, true, &code, &problem); });
        // Typing has to wait for the prompt: anything typed while the echo is still on would show
        // on the screen and fail the check below.
        const bool asked = shown("Code: ");
        if (asked)
            type(c.first);
        const bool askedAgain = asked && shown("Again: ");
        if (askedAgain)
            type(c.second);
        if (!askedAgain)
            type("\n\n");  // lets the reader end
        reader.join();
        // Asserted only after join(), because leaving the function with a running std::thread
        // would end the whole test program.
        ASSERT_TRUE(askedAgain) << screen;
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(problem, QLatin1String(c.problem));
        // When the two codes differ, neither is handed out.
        EXPECT_EQ(code, c.ok ? QByteArray("2468") : QByteArray());
        // What was typed never showed on the terminal.
        shown("\n");
        // "246" begins both 2468 and 2469, so one search covers whatever was typed in either
        // round.
        EXPECT_EQ(screen.find("246"), std::string::npos) << screen;
        EXPECT_TRUE(echoes());
    }

    // Once: a bad code is refused at the first prompt.
    screen.clear();
    QByteArray code;
    QString problem;
    // Starts as true, so that the false expected below can only come from readCode().
    bool ok = true;
    std::thread reader([&] { ok = readCode(in, false, &code, &problem); });
    const bool asked = shown("Code: ");
    // Typed whether or not the prompt came, or join() would wait for ever.
    type("12\n");
    reader.join();
    ASSERT_TRUE(asked);
    EXPECT_FALSE(ok);
    EXPECT_EQ(problem, QStringLiteral("a code has 4 to 8 digits"));
    EXPECT_EQ(screen.find("Again"), std::string::npos);
    EXPECT_TRUE(echoes());
}

// Drives PanelStore directly, without the program. Each test gets a fresh folder and so starts
// with no database.
class UserStoreTest : public ::testing::Test
{
protected:
    QString file() const { return dir.path() + QLatin1String("/alarmpanel.db"); }
    QTemporaryDir dir;
};

TEST_F(UserStoreTest, UsersArmingAndHistoryDetailRoundTrip)
{
    PanelStore store(file());
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    PanelStore::Arming arming;
    // False with an empty error means that nothing is stored yet, which is different from a failed
    // read.
    EXPECT_FALSE(store.arming(&arming, &error));
    EXPECT_TRUE(error.isEmpty());

    ASSERT_TRUE(store.addUser({QStringLiteral("zoe"), "stored-z", true}, &error));
    // The zero byte in the middle shows that a code's form is stored by its length and not cut
    // like a C string.
    ASSERT_TRUE(store.addUser({QStringLiteral("adam"), QByteArray("a\0b", 3), false}, &error));
    EXPECT_FALSE(store.addUser({QStringLiteral("zoe"), "other", false}, &error));
    EXPECT_EQ(error, QStringLiteral("user zoe exists"));
    EXPECT_FALSE(store.removeUser(QStringLiteral("nobody"), &error));
    EXPECT_EQ(error, QStringLiteral("no user nobody"));
    // adam is the one ordinary user, and the panel counts as armed.
    EXPECT_FALSE(store.removeUser(QStringLiteral("adam"), &error));
    EXPECT_EQ(error,
              QStringLiteral("adam is the last user who can disarm, and the panel is armed"));

    // A change writes the arming state with its events; a later one replaces it.
    for (const char *state : {"armed_away", "disarmed"}) {
        // Two rounds of two events each: the history grows to four, while the arming state is a
        // single record that ends as "disarmed".
        PanelStore::Change change;
        change.events.emplace_back(1000, QStringLiteral("disarmed"), QStringLiteral("adam"),
                                   QStringLiteral("keypad"), QLatin1String(state));
        change.events.emplace_back(1001, QStringLiteral("gas alarm began"));
        change.arming = PanelStore::Arming{QLatin1String(state), 1000, QStringLiteral("adam"),
                                           QStringLiteral("keypad")};
        ASSERT_TRUE(store.commit(change, &error)) << error.toStdString();
    }
    store.close();

    // A second store on the same file, so that what is checked from here on was really written and
    // not just remembered.
    PanelStore again(file());
    ASSERT_TRUE(again.open(&error)) << error.toStdString();
    const std::vector<PanelStore::User> users = again.users(&error);
    ASSERT_EQ(users.size(), 2u);
    // zoe was added first; the list is by name.
    EXPECT_EQ(users[0].name, QStringLiteral("adam"));
    EXPECT_EQ(users[0].code, QByteArray("a\0b", 3));
    EXPECT_FALSE(users[0].duress);
    EXPECT_EQ(users[1].name, QStringLiteral("zoe"));
    EXPECT_TRUE(users[1].duress);
    ASSERT_TRUE(again.arming(&arming, &error));
    EXPECT_EQ(arming.state, QStringLiteral("disarmed"));
    EXPECT_EQ(arming.sinceMs, 1000);
    EXPECT_EQ(arming.user, QStringLiteral("adam"));
    EXPECT_EQ(arming.via, QStringLiteral("keypad"));
    // With zero for both numbers the whole history comes back, oldest first. Events 2 and 3 are
    // therefore those of the second round.
    const std::vector<PanelStore::Event> events = again.events(0, 0, &error);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].user, QStringLiteral("adam"));
    EXPECT_EQ(events[2].via, QStringLiteral("keypad"));
    EXPECT_EQ(events[2].state, QStringLiteral("disarmed"));
    EXPECT_TRUE(events[3].user.isEmpty() && events[3].via.isEmpty() && events[3].state.isEmpty());
    // Disarmed now: the last ordinary user may go.
    EXPECT_TRUE(again.removeUser(QStringLiteral("adam"), &error)) << error.toStdString();
    // Once disarmed, the remaining duress user can go too, which leaves no users at all.
    EXPECT_TRUE(again.removeUser(QStringLiteral("zoe"), &error)) << error.toStdString();
    EXPECT_TRUE(again.users(&error).empty());
}

TEST_F(UserStoreTest, FileOfTheEarlierVersionKeepsItsEvents)
{
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file()).constData(), &db), SQLITE_OK);
        // The history table here has only a time and a text, and there are no tables for users or
        // for the arming state. The two rows must survive everything that follows.
        const char *old =
            "CREATE TABLE outbox(kind INTEGER PRIMARY KEY, raised INTEGER NOT NULL,"
            " text BLOB NOT NULL, sending INTEGER NOT NULL DEFAULT 0);"
            "CREATE TABLE history(id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL,"
            " what TEXT NOT NULL);"
            "CREATE TABLE episodes(kind INTEGER PRIMARY KEY, started INTEGER NOT NULL,"
            " addr INTEGER NOT NULL, delivered INTEGER NOT NULL DEFAULT 0);"
            "INSERT INTO history(at, what) VALUES(10, 'panel started'), (20, 'panel stopped');";
        EXPECT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    QString error;
    // A reader (alarmpanel --history of this version) before a panel of it wrote the file.
    {
        PanelStore reader(file());
        // Reading such a file must work as it stands: events come back with empty detail, there
        // are no users and no arming state, and the missing columns and table are not reported as
        // errors.
        ASSERT_TRUE(reader.open(&error, true)) << error.toStdString();
        const std::vector<PanelStore::Event> events = reader.events(0, 0, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].what, QStringLiteral("panel stopped"));
        EXPECT_TRUE(events[1].user.isEmpty());
        EXPECT_TRUE(reader.users(&error).empty());
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        PanelStore::Arming arming;
        EXPECT_FALSE(reader.arming(&arming, &error));
    }
    PanelStore store(file());
    // Opened for writing this time. After that the file must take what the old layout had no place
    // for: an event with user, way and state, and a user.
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    ASSERT_TRUE(store.addEvent({30, QStringLiteral("armed"), QStringLiteral("adam"),
                                QStringLiteral("cli"), QStringLiteral("armed_away")},
                               &error))
        << error.toStdString();
    ASSERT_TRUE(store.addUser({QStringLiteral("adam"), "form", false}, &error));
    store.close();

    PanelStore reader(file());
    ASSERT_TRUE(reader.open(&error, true)) << error.toStdString();
    const std::vector<PanelStore::Event> events = reader.events(0, 0, &error);
    // The two old events and the new one, with the old ones still first and their times unchanged.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, QStringLiteral("panel started"));
    EXPECT_EQ(events[0].atMs, 10);
    EXPECT_EQ(events[2].state, QStringLiteral("armed_away"));
    EXPECT_EQ(reader.users(&error).size(), 1u);
}

}  // namespace
