// SPDX-License-Identifier: MIT
// The panel on Debian's mosquitto, checked with mosquitto_sub and mosquitto_pub: the retained
// topics and the hub's discovery, commands through the core's door with good, wrong and
// missing codes, another panel's commands kept out by the ACL, bad payloads ignored, an outage
// of the broker whose events all arrive once and in order, bad credentials and a wrong CA, and
// the last will after a kill -9 of the program.
#include "panelcore.h"

#include "childprocess.h"
#include "confighome.h"
#include "mosquitto.h"
#include "panelstore.h"
#include "usercode.h"

#include <loopback/loopback.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Name and password pairs for the broker. The tests repeat these passwords as literals
// (configure() for p1, watcher() and command() for the watcher, the command table for p2), so a
// change here has to be made there too.
const std::vector<std::pair<QString, QString>> Users = {
    {QStringLiteral("p1"), QStringLiteral("secret-1")},
    {QStringLiteral("p2"), QStringLiteral("secret-2")},
    {QStringLiteral("watcher"), QStringLiteral("secret-w")}};

// A subscriber's line is the topic, one space and the payload, so the cut is at the first space;
// later spaces belong to the payload. A payload that is not a JSON object, such as the plain word
// of the availability topic, gives an empty object and not an error.
QJsonObject payloadOf(const QByteArray &line)
{
    return QJsonDocument::fromJson(line.mid(line.indexOf(' ') + 1)).object();
}

// Every test gets a fresh home folder and a running broker, with the settings and one user already
// written. The panel is not started here: a test may first change the settings or publish
// something, and then calls startPanel().
class MqttTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder comes first, because both configure() and the store take their paths from it.
        home = std::make_unique<TempConfigHome>();
        ASSERT_TRUE(broker.start({false, Users}));
        configure(broker, QStringLiteral("secret-1"));
        // This store is local to SetUp, so it is closed again before a test starts a panel on the
        // same database.
        PanelStore store(home->databaseFile());
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        ASSERT_TRUE(store.addUser({QStringLiteral("anna"), hashCode("1234", 1000), false}, &error));
    }

    void TearDown() override
    {
        // The core goes while its folder and the broker are still there; the broker, a plain
        // member, is destroyed only after TearDown.
        core.reset();
        home.reset();
    }

    // Writes the settings the next panel starts with. QSettings stores them at the latest when it
    // is destroyed at the end of this function. A second call overwrites the first one's values,
    // but without a CA it leaves an earlier mqtt/cafile in place.
    void configure(const Mosquitto &b, const QString &password, const QString &ca = {})
    {
        QSettings settings(home->settingsFile(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("mqtt/host"), b.host());
        settings.setValue(QStringLiteral("mqtt/port"), b.port());
        settings.setValue(QStringLiteral("mqtt/id"), QStringLiteral("p1"));
        settings.setValue(QStringLiteral("mqtt/user"), QStringLiteral("p1"));
        settings.setValue(QStringLiteral("mqtt/passwordFile"), b.passwordFile(password));
        settings.setValue(QStringLiteral("mqtt/keepalive"), 5);
        if (!ca.isEmpty())
            settings.setValue(QStringLiteral("mqtt/cafile"), ca);
    }

    void startPanel()
    {
        // Nobody listens on this address, so gateway and SMS service both stay unreachable. The
        // trouble payload expected in the first test, with its gateway not connected, depends on
        // it.
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        core = std::make_unique<PanelCore>(nowhere, nowhere);
        core->start();
    }

    // The wait runs the event loop of this thread meanwhile. The text must match exactly, so a
    // line that carries a reason in brackets does not count as connected.
    bool connected()
    {
        return QTest::qWaitFor([&] { return core->mqttLine() == QLatin1String("MQTT: connected"); },
                               10000);
    }

    std::unique_ptr<Subscriber> watcher(const QStringList &topics = {
                                            QStringLiteral("alarmpanel/#"),
                                            QStringLiteral("homeassistant/#")})
    {
        return std::make_unique<Subscriber>(broker, topics, QStringLiteral("watcher"),
                                            QStringLiteral("secret-w"));
    }

    // The results of commands seen on the event topic, in order.
    static std::vector<QString> results(const Subscriber &s)
    {
        // Events without a result, such as those of a sensor, are left out, so the size of the
        // list is the number of commands answered so far. The space after the topic in the
        // comparison keeps out longer topics that begin the same way.
        std::vector<QString> r;
        for (const QByteArray &l : s.lines()) {
            const QJsonObject o = payloadOf(l);
            if (l.startsWith("alarmpanel/p1/event ") && o.contains(QLatin1String("result")))
                r.push_back(o.value(QLatin1String("result")).toString());
        }
        return r;
    }

    // Publishes to p1's command topic and returns false if the file could not be written in full
    // or the publishing failed. The file is overwritten by each call.
    bool command(const QByteArray &payload, const QString &user = QStringLiteral("watcher"),
                 const QString &password = QStringLiteral("secret-w"), bool retain = false)
    {
        // From a file: a payload of 1 MiB is longer than an argument may be.
        const QString file = home->path() + QLatin1String("/command");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(payload) != payload.size())
            return false;
        // Closing flushes the payload to disk before the publishing client reads the file.
        f.close();
        QStringList args = broker.clientArgs(user, password);
        args << QStringLiteral("-t") << QStringLiteral("alarmpanel/p1/set") << QStringLiteral("-f")
             << file;
        if (retain)
            args << QStringLiteral("-r");
        return broker.publish(args);
    }

    std::unique_ptr<TempConfigHome> home;
    Mosquitto broker;
    std::unique_ptr<PanelCore> core;
};

TEST_F(MqttTest, RetainedTopicsAndTheHubsDiscoveryNameOnlyThePanelsTopics)
{
    startPanel();
    ASSERT_TRUE(connected());
    core->sensorReport(SensorKind::Gas, true, 0x0004);
    // A watcher that comes later finds all of it retained.
    {
        // This first subscriber only proves that the sensor report has reached the broker. The one
        // made after it then gets the retained copy, not the live message.
        const auto early = watcher({QStringLiteral("alarmpanel/p1/sensor/#")});
        ASSERT_TRUE(
            early->waitFor([](const QByteArray &l) { return l.startsWith("alarmpanel"); }, 10000));
    }
    const auto w = watcher();
    ASSERT_TRUE(w->waitForLine("alarmpanel/p1/availability online", 10000));
    ASSERT_TRUE(w->waitForLine("alarmpanel/p1/state armed_away", 10000));
    // The line is compared as text, so the order of the keys and the lack of spaces are part of
    // the check; the trouble payload below is compared as an object, where neither matters.
    ASSERT_TRUE(w->waitForLine(
        R"(alarmpanel/p1/sensor/0004 {"alarm":true,"kind":"gas","present":true})", 10000));
    ASSERT_TRUE(w->waitFor(
        [](const QByteArray &l) {
            return l.startsWith("alarmpanel/p1/trouble ") &&
                   payloadOf(l) ==
                       QJsonObject{{QStringLiteral("gateway"), QStringLiteral("not_connected")},
                                   {QStringLiteral("sensors_missing"), QJsonArray{}},
                                   {QStringLiteral("code_lock"), false}};
        },
        10000));
    // The topics that discovery may point the hub at. The command topic is among them although
    // nothing is retained on it.
    const std::set<QString> ours = {
        QStringLiteral("alarmpanel/p1/availability"), QStringLiteral("alarmpanel/p1/state"),
        QStringLiteral("alarmpanel/p1/set"), QStringLiteral("alarmpanel/p1/trouble"),
        QStringLiteral("alarmpanel/p1/sensor/0004")};
    const std::set<QByteArray> expected = {"homeassistant/alarm_control_panel/p1/panel/config",
                                           "homeassistant/binary_sensor/p1/sensor_0004/config",
                                           "homeassistant/binary_sensor/p1/trouble/config"};
    // The predicate ignores the line it is given and collects the topics of all lines so far. The
    // sets must be equal, so one discovery topic too many fails the wait just as one too few does.
    ASSERT_TRUE(w->waitFor(
        [&](const QByteArray &) {
            std::set<QByteArray> seen;
            for (const QByteArray &l : w->lines())
                if (l.startsWith("homeassistant/"))
                    seen.insert(l.left(l.indexOf(' ')));
            return seen == expected;
        },
        10000));
    for (const QByteArray &l : w->lines()) {
        if (!l.startsWith("homeassistant/"))
            continue;
        SCOPED_TRACE(l.toStdString());
        QJsonParseError parsed{};
        const QJsonObject o = QJsonDocument::fromJson(l.mid(l.indexOf(' ') + 1), &parsed).object();
        ASSERT_EQ(parsed.error, QJsonParseError::NoError);
        // Keys are picked by their ending and not by a list of names, so a topic key added to a
        // discovery payload later is checked as well.
        for (auto it = o.begin(); it != o.end(); ++it)
            if (it.key().endsWith(QLatin1String("_topic"))) {
                EXPECT_TRUE(ours.count(it.value().toString())) << it.key().toStdString();
            }
        EXPECT_FALSE(o.value(QLatin1String("unique_id")).toString().isEmpty());
        const QJsonObject device = o.value(QLatin1String("device")).toObject();
        EXPECT_EQ(device.value(QLatin1String("sw_version")).toString(),
                  QLatin1String(ALARMPANEL_VERSION));
        if (l.startsWith("homeassistant/alarm_control_panel/")) {
            // With this value Home Assistant passes the typed code on with the command and does
            // not compare it itself, so the panel remains the one that checks it.
            EXPECT_EQ(o.value(QLatin1String("code")).toString(), QLatin1String("REMOTE_CODE"));
            EXPECT_EQ(o.value(QLatin1String("command_topic")).toString(),
                      QLatin1String("alarmpanel/p1/set"));
        }
        if (l.contains("sensor_0004")) {
            EXPECT_EQ(o.value(QLatin1String("device_class")).toString(), QLatin1String("gas"));
        }
    }
}

TEST_F(MqttTest, CommandsGoThroughTheDoorAndWhatIsNotACommandIsIgnored)
{
    startPanel();
    ASSERT_TRUE(connected());
    const auto w = watcher({QStringLiteral("alarmpanel/p1/event")});
    // A correct command with a known answer, sent after each payload that should be ignored. The
    // first row has already disarmed the panel, so the marker gets "not allowed" and changes
    // nothing.
    const QByteArray marker = R"({"action":"DISARM","code":"1234"})";
    // The rows run in order against one panel, and each relies on the state the one before left.
    // The first must disarm, or the markers would answer "done"; the last arms with the same
    // payload that p2 was not able to deliver, which shows that the sender made the difference.
    const struct {
        QByteArray payload;
        const char *result;  // nullptr: ignored
        ArmState after;
        const char *user = "watcher";
    } rows[] = {
        {R"({"action":"DISARM","code":"1234"})", "done", ArmState::Disarmed},
        {R"({"action":"ARM_AWAY","code":"9999"})", "wrong code", ArmState::Disarmed},
        {R"({"action":"ARM_AWAY"})", "wrong code", ArmState::Disarmed},
        {R"({"action":"ARM_HOME","code":1234})", "refused", ArmState::Disarmed},
        {"not json at all", nullptr, ArmState::Disarmed},
        {R"({"action":"SELF_DESTRUCT","code":"1234"})", nullptr, ArmState::Disarmed},
        {QByteArray(1 << 20, '{'), nullptr, ArmState::Disarmed},
        // Another panel's credentials: the broker's ACL keeps them off p1's topics.
        {R"({"action":"ARM_HOME","code":"1234"})", nullptr, ArmState::Disarmed, "p2"},
        {R"({"action":"ARM_HOME","code":"1234"})", "done", ArmState::ArmedHome},
    };
    // Results read so far; each row adds exactly one, its own or its marker's. The first four rows
    // answer for themselves, so at the fifth, which is not JSON, seen is 4 and the fifth result
    // has to be the marker's "not allowed". An answer to the junk itself would stand in that place
    // and fail the comparison.
    size_t seen = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.payload.left(40).toStdString());
        const QString user = QLatin1String(row.user);
        const QString password =
            user == QLatin1String("p2") ? QStringLiteral("secret-2") : QStringLiteral("secret-w");
        // For p2 the publishing client may report success or failure; either is accepted, since
        // what counts is that no result follows.
        ASSERT_TRUE(command(row.payload, user, password) || user == QLatin1String("p2"));
        // What is ignored leaves no result: the marker's comes next.
        const bool ignored = row.result == nullptr;
        if (ignored) {
            ASSERT_TRUE(command(marker));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return results(*w).size() == seen + 1; }, 10000));
        const QString got = results(*w).back();
        // An ignored command's marker: already disarmed.
        EXPECT_EQ(got, ignored ? QStringLiteral("not allowed") : QLatin1String(row.result));
        ++seen;
        EXPECT_TRUE(QTest::qWaitFor([&] { return core->state() == row.after; }, 5000));
    }
    // A code never reaches the broker.
    for (const QByteArray &l : w->lines())
        EXPECT_FALSE(l.contains("1234")) << l.toStdString();
}

TEST_F(MqttTest, ARetainedCommandIsNeverRunAndIsCleared)
{
    // Published before the panel exists, so the broker hands it over as a retained message as soon
    // as the panel subscribes.
    ASSERT_TRUE(command(R"({"action":"DISARM","code":"1234"})", QStringLiteral("watcher"),
                        QStringLiteral("secret-w"), true));
    startPanel();
    ASSERT_TRUE(connected());
    // A command after it on the same connection: its result means the retained one was seen.
    const auto events = watcher({QStringLiteral("alarmpanel/p1/event")});
    ASSERT_TRUE(command(R"({"action":"ARM_AWAY","code":"1234"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return results(*events).size() == 1; }, 10000));
    // The panel starts armed away. Had the retained DISARM been run, arming would now be possible
    // and the answer would be "done"; "not allowed" shows that the panel was still armed.
    EXPECT_EQ(results(*events)[0], QStringLiteral("not allowed"));
    EXPECT_EQ(core->state(), ArmState::ArmedAway);
    // Cleared: a new subscriber finds no retained command before a marker sent after it.
    const auto set = watcher({QStringLiteral("alarmpanel/p1/set")});
    // The subscription may not be in place when the first marker goes out, so a new one is sent on
    // each try until one is heard. The panel does not know the action and gives no answer to it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return command(R"({"action":"MARKER"})") &&
                   set->waitFor([](const QByteArray &l) { return l.contains("MARKER"); }, 1000);
        },
        10000));
    // A retained message is delivered on subscribing, ahead of the markers, so a command still
    // kept by the broker would be the first line.
    EXPECT_TRUE(set->lines().front().contains("MARKER")) << set->lines().front().toStdString();
}

TEST_F(MqttTest, EventsOfABrokerOutageArriveOnceAndInOrderWhenItReturns)
{
    startPanel();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(broker.stop());
    // The reports wait until the panel has noticed the loss, so that all of their events fall into
    // the outage.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core->mqttLine() == QLatin1String("MQTT: not connected, retrying"); }, 10000));
    // Each round opens and closes one alarm episode, which makes two events, so ten rounds give
    // the 20 waited for below.
    for (int i = 0; i < 10; ++i) {
        core->sensorReport(SensorKind::Gas, true, 0x0004);
        core->sensorReport(SensorKind::Gas, false, 0x0004);
    }
    // The outage's events, as the history holds them once written.
    std::vector<int64_t> owed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The history is read through a store of its own while the panel is still writing to
            // it. The list is emptied on each try, or the events of an earlier, incomplete read
            // would be counted twice.
            PanelStore reader(home->databaseFile());
            QString error;
            owed.clear();
            if (!reader.open(&error, true))
                return false;
            for (const PanelStore::Event &e : reader.events(0, 0, &error))
                if (e.what.contains(QLatin1String("episode")))
                    owed.push_back(e.id);
            return owed.size() == 20;
        },
        10000));
    ASSERT_TRUE(broker.restart());
    const auto w = watcher({QStringLiteral("alarmpanel/p1/event")});
    auto ids = [&] {
        std::vector<int64_t> got;
        for (const QByteArray &l : w->lines())
            got.push_back(payloadOf(l).value(QLatin1String("id")).toVariant().toLongLong());
        return got;
    };
    // Ends when the newest owed id, or a later one, has been heard. The long limit leaves room for
    // the panel's next attempt to connect.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<int64_t> got = ids();
            return !got.empty() && got.back() >= owed.back();
        },
        40000));
    // Events from before and after the outage are dropped by their ids. Duplicates and the order
    // of arrival are kept, so either fault shows in the comparison.
    std::vector<int64_t> outage;
    for (int64_t id : ids())
        if (id >= owed.front() && id <= owed.back())
            outage.push_back(id);
    // Every id from the first to the last owed one is expected, also those of other events written
    // in between. If the episodes had ids 5 to 24, the list would be 5, 6 and so on up to 24.
    std::vector<int64_t> expected;
    for (int64_t id = owed.front(); id <= owed.back(); ++id)
        expected.push_back(id);
    EXPECT_EQ(outage, expected);  // each once, in order (the SMS-less episodes' own ids)
}

TEST_F(MqttTest, AWrongPasswordOrAWrongCaLeavesAClearLineAndAWorkingPanel)
{
    auto lineSays = [&](const char *text) {
        return QTest::qWaitFor([&] { return core->mqttLine() == QLatin1String(text); }, 10000);
    };
    // Only the password differs from what SetUp wrote, so the refusal comes from the login and not
    // from the address.
    configure(broker, QStringLiteral("not-the-password"));
    startPanel();
    // The words in brackets are libmosquitto's own text for the refusal and have to match to the
    // letter.
    EXPECT_TRUE(lineSays("MQTT: not connected, retrying (Connection Refused: not authorised.)"))
        << core->mqttLine().toStdString();
    // The panel goes on: a code still works at its door.
    bool answered = false;
    PanelCore::Request r;
    r.action = PanelCore::Action::Disarm;
    r.code = "1234";
    r.via = PanelCore::Via::Cli;
    // The answer comes through the callback, and only the outcome Done sets the flag; a refusal
    // would let the wait below run out.
    core->request(
        r, [&](const PanelCore::Answer &a) { answered = a.outcome == PanelCore::Outcome::Done; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    core.reset();

    // TLS: the broker's certificate checked against the CA given.
    Mosquitto tls;
    ASSERT_TRUE(tls.start({true, Users}));
    // Started only for its CA file, which did not sign the certificate of the first broker; no
    // panel connects to it.
    Mosquitto other;
    ASSERT_TRUE(other.start({true, {}}));
    configure(tls, QStringLiteral("secret-1"), other.caFile());
    startPanel();
    EXPECT_TRUE(lineSays("MQTT: not connected, retrying (the broker's certificate is not from the "
                         "CA of mqtt/cafile)"))
        << core->mqttLine().toStdString();
    core.reset();
    // The same broker and password again with just the CA exchanged, so the refusal before can
    // only have come from the certificate check.
    configure(tls, QStringLiteral("secret-1"), tls.caFile());
    startPanel();
    EXPECT_TRUE(connected());
}

TEST_F(MqttTest, AKilledPanelIsOfflineAtOnceAndAFrozenOneAtTheBrokersKeepaliveCheck)
{
    // SIGKILL: the kernel closes the connection, and the will goes at once. SIGSTOP: as a power
    // cut, nothing more is heard and the broker's keepalive check tells; mosquitto 2.0 finds such
    // a client 1.5 keepalives after its last packet, on its own check's round (about 11 s of a
    // 5 s keepalive here).
    const struct {
        // The limit for SIGKILL is 1.5 times the 5 s keepalive, 7.5 s: an offline within it comes
        // from the closed connection, not from the keepalive check. The limit for SIGSTOP leaves
        // room above the 11 s or so that the check takes.
        int sig;
        qint64 withinMs;
    } ends[] = {{SIGKILL, 7500}, {SIGSTOP, 15000}};
    for (const auto &end : ends) {
        const int sig = end.sig;
        SCOPED_TRACE(sig);
        const auto w = watcher({QStringLiteral("alarmpanel/p1/availability")});
        // A separate process, because the broker sends the will only for a client that vanishes
        // without a proper disconnect.
        ChildProcess panel;
        const std::string err = home->path().toStdString() + "/panel.log";
        ASSERT_TRUE(panel.start(ALARMPANEL_PROGRAM,
                                {"-platform", "offscreen", "--gateway-host",
                                 loopback::random_loopback_host(), "--sms-host",
                                 loopback::random_loopback_host()},
                                {{"XDG_RUNTIME_DIR", home->path().toStdString()}}, err, err));
        // The retained word of the last run comes first.
        auto now = [&](const char *word) {
            // Only the newest line counts. In the second round the subscriber first gets the
            // offline kept from the first, and then the online of the new process. The list is
            // empty until something has been published, hence the check before back().
            const auto lines = w->lines();
            return !lines.empty() &&
                   lines.back() == QByteArray("alarmpanel/p1/availability ") + word;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return now("online"); }, 20000));
        QElapsedTimer since;
        since.start();
        ::kill(panel.pid(), sig);
        ASSERT_TRUE(QTest::qWaitFor([&] { return now("offline"); }, 20000));
        EXPECT_LE(since.elapsed(), end.withinMs);
        ::kill(panel.pid(), SIGKILL);
        // SIGKILL ends a stopped process too, so this wait also returns in the SIGSTOP round.
        ASSERT_TRUE(panel.wait(5s));
    }
}

// A false broker on a private address: `serve` gets each accepted connection's socket.
class FalseBroker
{
public:
    // Without serve no thread is started and nothing calls accept(): the kernel still completes
    // the connection from the listen queue, so the client sees an open socket that stays silent.
    // With serve, one connection is handled on the worker thread and later ones stay in the queue.
    // The caller checks ok before using the object.
    explicit FalseBroker(std::function<void(int fd)> serve_ = {}) : serve(std::move(serve_))
    {
        host = QString::fromStdString(loopback::random_loopback_host());
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
        socklen_t len = sizeof a;
        // The port is left at 0, so bind() picks a free one and getsockname() writes it back into
        // the address for configure() to use.
        ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
             ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
        port = ntohs(a.sin_port);
        if (ok && serve)
            worker = std::thread([this] {
                const int c = ::accept(fd, nullptr, nullptr);  // ends with shutdown() below
                if (c >= 0) {
                    serve(c);
                    ::close(c);
                }
                // Set after the connection is closed, and also when accept() failed, so it means
                // that the worker is done and not that somebody connected.
                served = true;
            });
    }
    ~FalseBroker()
    {
        ::shutdown(fd, SHUT_RDWR);
        // The shutdown above wakes a worker still blocked in accept(); without it the join could
        // wait forever. The descriptor is closed only after the join, so the worker never uses a
        // number that has been given to another file.
        if (worker.joinable())
            worker.join();
        ::close(fd);
    }

    void configure(const TempConfigHome &home) const
    {
        QSettings settings(home.settingsFile(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("mqtt/host"), host);
        settings.setValue(QStringLiteral("mqtt/port"), port);
        settings.setValue(QStringLiteral("mqtt/id"), QStringLiteral("p1"));
    }

    bool ok = false;
    std::atomic<bool> served{false};

private:
    std::function<void(int)> serve;
    QString host;
    int port = 0;
    int fd = -1;
    std::thread worker;
};

// The door answers at once (no users here), also after what the broker sent, and the line
// says not connected.
void panelGoesOn(const char *broker, const std::atomic<bool> *served = nullptr)
{
    SCOPED_TRACE(broker);
    const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
    PanelCore core(nowhere, nowhere);
    core.start();
    // Any answer counts, whatever its outcome, since there is no user whose code could be right.
    auto answers = [&] {
        bool answered = false;
        PanelCore::Request r;
        r.code = "1234";
        r.via = PanelCore::Via::Cli;
        core.request(r, [&](const PanelCore::Answer &) { answered = true; });
        return QTest::qWaitFor([&] { return answered; }, 5000);
    };
    EXPECT_TRUE(answers());
    // The first check may have run before the broker sent anything. Once served is set the bytes
    // have gone out, and the door is tried again.
    if (served) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return served->load(); }, 5000));
        EXPECT_TRUE(answers());
    }
    // Only the beginning is compared, as the reason that may follow depends on how the connection
    // failed.
    EXPECT_TRUE(core.mqttLine().startsWith(QLatin1String("MQTT: not connected, retrying")))
        << core.mqttLine().toStdString();
    // Destroyed here: the network thread ends, whatever the broker did.
}

TEST(MqttFalseBroker, ABrokerThatNeverAnswersOrSendsGarbageHoldsUpNothing)
{
    {
        TempConfigHome home;
        // Nobody accepts: the connection is made, no CONNACK ever comes.
        FalseBroker silent;
        ASSERT_TRUE(silent.ok);
        silent.configure(home);
        panelGoesOn("silent");
    }
    {
        TempConfigHome home;
        // Garbage in place of a CONNACK, and a packet that claims 256 MiB.
        FalseBroker garbage([](int c) {
            const QByteArray junk =
                QByteArray("\x20\xff\xff\xff\x7f", 5) + QByteArray(65536, '\xa5');
            // The panel may hang up in the middle of the 64 KiB. MSG_NOSIGNAL turns that into an
            // error return, where SIGPIPE would end the whole test program; how much was sent does
            // not matter.
            ssize_t sent = ::send(c, junk.constData(), size_t(junk.size()), MSG_NOSIGNAL);
            (void)sent;
        });
        ASSERT_TRUE(garbage.ok);
        garbage.configure(home);
        panelGoesOn("garbage", &garbage.served);
    }
}

// Without mqtt/host the program never maps libmosquitto (nor the libssl behind it): MQTT costs
// a panel without it nothing at start.
TEST(MqttOff, APanelWithoutABrokerNeverLoadsTheLibrary)
{
    // The round with a broker is the control: it proves that the search in the process's maps
    // finds the library when it is loaded, so that not finding it in the other round means
    // something.
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured);
        TempConfigHome home;
        std::unique_ptr<Mosquitto> broker;
        if (configured) {
            broker = std::make_unique<Mosquitto>();
            ASSERT_TRUE(broker->start({}));
            QSettings settings(home.settingsFile(), QSettings::NativeFormat);
            settings.setValue(QStringLiteral("mqtt/host"), broker->host());
            settings.setValue(QStringLiteral("mqtt/port"), broker->port());
            settings.setValue(QStringLiteral("mqtt/id"), QStringLiteral("p1"));
        }
        ChildProcess panel;
        const std::string log = home.path().toStdString() + "/panel.log";
        ASSERT_TRUE(panel.start(ALARMPANEL_PROGRAM,
                                {"-platform", "offscreen", "--gateway-host",
                                 loopback::random_loopback_host(), "--sms-host",
                                 loopback::random_loopback_host()},
                                {{"XDG_RUNTIME_DIR", home.path().toStdString()}}, log, log));
        // Reads the log anew on each call; a file that cannot be opened counts as text not yet
        // written.
        auto logged = [&](const char *text) {
            QFile f(QString::fromStdString(log));
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
        };
        // Up: its first gateway attempt failed (nobody listens there).
        ASSERT_TRUE(QTest::qWaitFor([&] { return logged("not reachable"); }, 20000));
        // The connection is waited for so that the library is certainly in use when the maps are
        // read.
        if (configured) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return logged("connected to the broker"); }, 20000));
        }
        // The kernel lists here each file mapped into the process, libraries loaded at run time
        // included. It has to be read while the process lives, so before the SIGTERM.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(panel.pid()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        EXPECT_EQ(maps.readAll().contains("libmosquitto"), configured);
        ::kill(panel.pid(), SIGTERM);
        ASSERT_TRUE(panel.wait(10s));
    }
}

TEST(MqttOutbox, KeepsTheNewestOwedEventsSaysHowManyWentAndTakesOtherWritersEvents)
{
    TempConfigHome home;
    PanelStore store(home.databaseFile());
    QString error;
    ASSERT_TRUE(store.open(&error));
    // Copying to the outbox has to be on before the commit, as only events written from then on
    // are owed.
    ASSERT_TRUE(store.setMqttOutbox(true, &error));
    PanelStore::Change change;
    for (int i = 0; i < PanelStore::MqttOwedLimit + 5; ++i)
        change.events.emplace_back(1000 + i, QStringLiteral("event %1").arg(i));
    ASSERT_TRUE(store.commit(change, &error));
    // Twice the limit is asked for, so that a result of limit plus one comes from the store's own
    // trimming and not from the size of the request.
    std::vector<PanelStore::Event> owed = store.mqttOwed(0, 2 * PanelStore::MqttOwedLimit, &error);
    // With the limit of 10000, events 0 to 10004 are written and 0 to 4 dropped. That leaves 10000
    // events, the oldest being "event 5", and one more that tells of the 5 dropped: 10001 in all.
    // The expected text below holds the limit as a literal and has to change with it.
    ASSERT_EQ(owed.size(), size_t(PanelStore::MqttOwedLimit) + 1);
    EXPECT_EQ(owed.front().what, QStringLiteral("event 5"));
    EXPECT_EQ(owed.back().what,
              QStringLiteral("5 events owed to the MQTT broker dropped (at most 10000 are kept)"));

    // Another process's event (alarmpanel --user) is owed too; delivered ones leave.
    {
        // This second store never turns the outbox on itself, yet its event is owed: the switch
        // lies in the database and holds for everyone who writes to it.
        PanelStore other(home.databaseFile());
        ASSERT_TRUE(other.open(&error));
        ASSERT_TRUE(other.addEvent(5000, QStringLiteral("user bob added"), &error));
    }
    // The ids come from the list read before the other event was added, so marking them delivered,
    // the note about the dropped ones included, leaves just that event.
    std::vector<int64_t> ids;
    for (const PanelStore::Event &e : owed)
        ids.push_back(e.id);
    ASSERT_TRUE(store.mqttDelivered(ids, &error));
    owed = store.mqttOwed(0, 10, &error);
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].what, QStringLiteral("user bob added"));

    // Off: nothing is owed, and nothing more is copied.
    ASSERT_TRUE(store.setMqttOutbox(false, &error));
    ASSERT_TRUE(store.addEvent(6000, QStringLiteral("later"), &error));
    EXPECT_TRUE(store.mqttOwed(0, 10, &error).empty());
}

}  // namespace
