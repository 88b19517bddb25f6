// SPDX-License-Identifier: MIT
// bench_app: the alarm panel's figures, each beside a reference measured in
// the same run.
//
//   alarm latency   gateway report sent -> SMS request at the SMS daemon,
//                   with the SMS outbox on this machine's disk (the build
//                   folder) and without a database; reference: one
//                   meshlink_getNode_byAddr round trip; also the cost of one
//                   outbox commit (PanelStore::put, synchronous=FULL)
//   fsync stall     longest gap of the GUI event loop while alarms arrive and
//                   every fsync/fdatasync takes 200 ms (bench_slow_fsync
//                   preloaded into a child run of this program); reference:
//                   the idle loop of the same run
//   GUI stall       longest gap of the GUI event loop during an alarm whose
//                   SMS daemon never answers; references: the idle loop, and
//                   one synchronous TEXTER_SendSMS on the GUI thread
//   gateway stall   longest gap of the GUI event loop over 10 s while the
//                   gateway daemon accepts and never answers the handshake
//                   (registration attempts back to back); references: the
//                   idle loop, and one meshlink_register on the GUI thread;
//                   also the time to close the window while an attempt hangs
//   start-up        process start -> window exposed (offscreen), and RSS
//                   then, with a history of 10,000 events in the database;
//                   reference: an empty QWidget in the same kind of process
//   idle wake-ups   context switches per second of all the panel's threads
//                   over 10 s, from 11 s after its start (the text cursor's
//                   blink time-out) with both sensors all-clear; reference: an
//                   empty QWidget program's over the same 10 s
//   code check      one check of a user's code (codeMatches) at the default
//                   count of new codes; reference: the goal of 100 ms (50 to
//                   250 ms: slow for a guesser, quick at the keypad).
//                   "--code-check" runs this figure alone
//   armed           with user codes: presence report -> SMS request in
//                   armed_away with no entry delay, and the entry delay's end
//                   -> SMS request (the delay on a clock the bench moves);
//                   reference: today's path, a presence report -> SMS request
//                   without users, in the same run; and the longest gap of the
//                   GUI event loop while a code is checked (at the default
//                   count), beside the idle loop. "--armed" runs these alone
//
// Daemons are the in-process simulators on private loopback addresses.
// Run with no arguments; the "--probe" mode is the child of the start-up
// measurement.
#include "benchrows.h"
#include "wirelessalarmwidget.h"

#include "panelcore.h"
#include "panelstore.h"
#include "usercode.h"

#include "twinklinglabel.h"

#include <gateway_sim.h>
#include <meshlink/meshlink.h>
#include <smssim/simulator.h>
#include <texter/texter.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace benchrows;
double lastLatencyP50 = 0;
using namespace std::chrono_literals;

// Wakes the GUI thread's dispatcher from any thread.
void wakeGui()
{
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
}

const char SampleNetwork[] = "node 0002 0001 00124B0000000003\n"
                             "point 01 09 00 00\n"
                             "node 0003 0001 00124B0000000004\n"
                             "point 01 06 00 00\n";

// Daemons for one measurement: gateway with the network model, SMS daemon.
struct Daemons {
    gateway_sim::Network network;
    gateway_sim::GatewaySim gateway;
    smssim::Simulator sms;

    bool start()
    {
        std::string error;
        if (!network.load_text(SampleNetwork, error))
            return false;
        gateway.set_request_handler(
            [this](uint32_t type, const std::string &payload, gateway_sim::Exchange &out) {
                return network.answer(type, payload, out);
            });
        return gateway.start() && sms.start();
    }
};

void applyNumber(WirelessAlarmWidget &w, const char *number)
{
    w.findChild<QLineEdit *>(QStringLiteral("alarmPhoneEdit"))
        ->setText(QString::fromLatin1(number));
    QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
}

// The panel's database goes under this folder (XDG_STATE_HOME) for the
// windows made from now on; a folder where "alarmpanel" is a file gives a
// panel without a database.
void useStateHome(const QString &path)
{
    qputenv("XDG_STATE_HOME", QFile::encodeName(path));
}

// Alarm latency against a getNode_byAddr round trip.
bool benchLatency(const char *label)
{
    Daemons d;
    std::atomic<int64_t> smsAt{0};
    d.sms.set_on_sms([&](const smssim::Sms &) {
        smsAt.store(Clock::now().time_since_epoch().count());
        wakeGui();
    });
    if (!d.start())
        return false;
    WirelessAlarmWidget window(QByteArray::fromStdString(d.gateway.host()),
                               QByteArray::fromStdString(d.sms.host()));
    if (!d.gateway.wait_registered(1, 5s))
        return false;
    window.setAlarmCap(1 << 20, 3600 * 1000);  // 310 episodes, each with its SMS
    applyNumber(window, "13800138000");
    auto *gas = window.findChild<TwinklingLabel *>(QStringLiteral("gasSensorLabel"));
    auto *smsLine = window.findChild<QLabel *>(QStringLiteral("smsState"));

    const int samples = 300;
    std::vector<double> latency, roundTrip;
    for (int i = 0; i < samples + 10; ++i) {
        smsAt.store(0);
        const Clock::time_point t0 = Clock::now();
        d.gateway.send_data(0x0003, 0x01, 0x06, 0x00, {0x01});
        if (!waitFor([&] { return smsAt.load() != 0; }, 5000))
            return false;
        const Clock::time_point t1{Clock::duration(smsAt.load())};
        // All-clear re-arms the next episode; its SMS goes once the daemon's
        // answer to this one is back in the window.
        d.gateway.send_data(0x0003, 0x01, 0x06, 0x00, {0x00});
        if (!waitFor([&] { return !gas->isTwinkling(); }, 5000))
            return false;
        if (!waitFor([&] { return smsLine->text().contains(QLatin1String(": sent to ")); }, 5000))
            return false;

        const Clock::time_point r0 = Clock::now();
        meshlink_node *node = meshlink_getNode_byAddr(d.gateway.host().c_str(), 0x0003);
        const Clock::time_point r1 = Clock::now();
        if (!node)
            return false;
        meshlink_delete_node(node);
        if (i >= 10) {  // the first rounds warm up
            latency.push_back(ms(t1 - t0));
            roundTrip.push_back(ms(r1 - r0));
        }
    }
    std::printf("%s\n", label);
    row("alarm latency p50", percentile(latency, 50), "ms", "getNode_byAddr round trip p50",
        percentile(roundTrip, 50), "ms");
    row("alarm latency p99", percentile(latency, 99), "ms", "getNode_byAddr round trip p99",
        percentile(roundTrip, 99), "ms");
    lastLatencyP50 = percentile(latency, 50);
    return true;
}

// One outbox commit on the disk, as the panel makes it before each new SMS.
bool benchCommit(const QString &stateHome, double withoutDb)
{
    PanelStore store(stateHome + QLatin1String("/commit-bench/alarmpanel.db"));
    QString error;
    if (!store.open(&error))
        return false;
    std::vector<double> put;
    for (int i = 0; i < 100; ++i) {
        const Clock::time_point t0 = Clock::now();
        if (!store.put({1, QDateTime::currentMSecsSinceEpoch(), "Gas leaking!!!"}, &error))
            return false;
        put.push_back(ms(Clock::now() - t0));
    }
    row("outbox commit p50 (on the disk)", percentile(put, 50), "ms", "alarm latency p50, no db",
        withoutDb, "ms");
    return true;
}

// One code check as the panel makes it at each code typed, at the count new codes get.
bool benchCodeCheck()
{
    const QByteArray stored = hashCode("2468", defaultCodeIterations());
    if (stored.isEmpty())
        return false;
    std::vector<double> check;
    bool ok = true;
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point t0 = Clock::now();
        ok = codeMatches("2468", stored) && ok;
        check.push_back(ms(Clock::now() - t0));
    }
    row("code check p50 (PBKDF2)", percentile(check, 50), "ms", "goal (50 to 250 ms)", 100, "ms");
    std::printf("%-34s %10d\n", "  iterations", defaultCodeIterations());
    return ok;
}

// A panel in a state folder of its own under `stateHome`, with the settings `entryDelay`
// and, when `users`, two users: anna, whose code checks quickly (the cycles below), and
// zoe at the default count (the stall). Presence on node 0002; the delays on `clock`.
struct ArmedPanel {
    Daemons d;
    std::atomic<int64_t> smsAt{0};
    std::unique_ptr<WirelessAlarmWidget> window;
    int64_t clock = QDateTime::currentMSecsSinceEpoch();

    bool start(const QString &stateHome, const char *name, bool users, int entryDelay)
    {
        const QString home = stateHome + QLatin1Char('/') + QLatin1String(name);
        useStateHome(home);
        {
            QSettings settings(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                                   QLatin1String("/alarmpanel/alarmpanel.conf"),
                               QSettings::NativeFormat);
            settings.setValue(QStringLiteral("arming/exitDelay"), 30);
            settings.setValue(QStringLiteral("arming/entryDelay"), entryDelay);
        }
        if (users) {
            PanelStore store(home + QLatin1String("/alarmpanel/alarmpanel.db"));
            QString error;
            if (!store.open(&error) ||
                !store.addUser({QStringLiteral("anna"), hashCode("1234", 1000), false}, &error) ||
                !store.addUser(
                    {QStringLiteral("zoe"), hashCode("2468", defaultCodeIterations()), false},
                    &error))
                return false;
        }
        d.sms.set_on_sms([this](const smssim::Sms &) {
            smsAt.store(Clock::now().time_since_epoch().count());
            wakeGui();
        });
        if (!d.start())
            return false;
        window = std::make_unique<WirelessAlarmWidget>(QByteArray::fromStdString(d.gateway.host()),
                                                       QByteArray::fromStdString(d.sms.host()));
        PanelCore *core = window->core();
        core->setClock([this] { return clock; });
        window->setAlarmCap(1 << 20, 3600 * 1000);
        if (!d.gateway.wait_registered(1, 5s) ||
            (users && !waitFor([core] { return core->hasUsers(); }, 5000)))
            return false;
        if (!users) {
            applyNumber(*window, "13800138000");
            return true;
        }
        return ask(PanelCore::Action::SetNumber, "1234", QStringLiteral("13800138000")) ==
               PanelCore::Outcome::Done;
    }

    PanelCore::Outcome ask(PanelCore::Action action, const char *code, const QString &number = {})
    {
        bool got = false;
        PanelCore::Outcome outcome = PanelCore::Outcome::NotAllowed;
        PanelCore::Request request;
        request.action = action;
        request.code = code;
        request.via = PanelCore::Via::Cli;
        request.number = number;
        window->core()->request(request, [&](const PanelCore::Answer &a) {
            outcome = a.outcome;
            got = true;
        });
        waitFor([&] { return got; }, 5000);
        return outcome;
    }

    bool shows(ArmState state)
    {
        return waitFor([&] { return window->core()->state() == state; }, 5000);
    }

    // One presence episode: the report (or, with an entry delay, its end) at t0, the SMS
    // request at the daemon; then back to the state it began in.
    bool episode(bool users, bool delayed, double *latency)
    {
        auto *picture = window->findChild<TwinklingLabel *>(QStringLiteral("irSensorLabel"));
        auto *smsLine = window->findChild<QLabel *>(QStringLiteral("smsState"));
        PanelCore *core = window->core();
        smsAt.store(0);
        Clock::time_point t0 = Clock::now();
        d.gateway.send_data(0x0002, 0x01, 0x09, 0x00, {0x01});
        if (delayed) {
            if (!shows(ArmState::Pending))
                return false;
            clock += 31000;
            t0 = Clock::now();
            core->checkDeadlines();
        }
        if (!waitFor([&] { return smsAt.load() != 0; }, 5000))
            return false;
        *latency = ms(Clock::time_point{Clock::duration(smsAt.load())} - t0);
        d.gateway.send_data(0x0002, 0x01, 0x09, 0x00, {0x00});
        if (!waitFor([&] { return !picture->isTwinkling(); }, 5000) ||
            !waitFor([&] { return smsLine->text().contains(QLatin1String(": sent to ")); }, 5000))
            return false;
        if (!users)
            return true;
        // Disarm, arm away, and let the exit delay run out.
        if (ask(PanelCore::Action::Disarm, "1234") != PanelCore::Outcome::Done ||
            ask(PanelCore::Action::ArmAway, "1234") != PanelCore::Outcome::Done ||
            !shows(ArmState::Arming))
            return false;
        clock += 31000;
        core->checkDeadlines();
        return shows(ArmState::ArmedAway);
    }
};

double longestGap(std::chrono::milliseconds span, const std::function<void()> &during);

bool benchArmed(const QString &stateHome)
{
    // The three panels take turns, so that a drift of the machine falls on all of them.
    ArmedPanel todays, away, delayed;
    if (!todays.start(stateHome, "armed-today", false, 0) ||
        !away.start(stateHome, "armed-away", true, 0) ||
        !delayed.start(stateHome, "armed-delay", true, 30))
        return false;
    std::vector<double> today, armed, delayEnd;
    for (int i = 0; i < 110; ++i) {
        double t[3] = {};
        if (!todays.episode(false, false, &t[0]) || !away.episode(true, false, &t[1]) ||
            !delayed.episode(true, true, &t[2]))
            return false;
        if (i < 10)  // the first rounds warm up
            continue;
        today.push_back(t[0]);
        armed.push_back(t[1]);
        delayEnd.push_back(t[2]);
    }
    std::printf("with user codes (presence, the outbox on the disk):\n");
    row("armed_away report -> SMS p50", percentile(armed, 50), "ms", "no users, report -> SMS p50",
        percentile(today, 50), "ms");
    row("entry delay's end -> SMS p50", percentile(delayEnd, 50), "ms",
        "no users, report -> SMS p50", percentile(today, 50), "ms");

    // A wrong code is checked against every user, zoe's slow form too.
    ArmedPanel panel;
    if (!panel.start(stateHome, "armed-stall", true, 30))
        return false;
    panel.window->show();
    if (!QTest::qWaitForWindowExposed(panel.window.get()))
        return false;
    longestGap(300ms, [] {});  // first paint, fonts
    const double idle = longestGap(1000ms, [] {});
    bool checked = false;
    Clock::time_point t0, t1;
    const double check = longestGap(1000ms, [&] {
        PanelCore::Request request;
        request.action = PanelCore::Action::Disarm;
        request.code = "5555";
        request.via = PanelCore::Via::Keypad;
        t0 = Clock::now();
        panel.window->core()->request(request, [&](const PanelCore::Answer &) {
            t1 = Clock::now();
            checked = true;
        });
    });
    if (!checked)
        return false;
    row("GUI stall, code check", check, "ms", "idle event loop", idle, "ms");
    std::printf("%-34s %10.3f ms\n", "  the check's answer after", ms(t1 - t0));
    return true;
}

// Longest gap between ticks of a 1 ms timer on the GUI thread while its
// event loop runs for span; during() runs on the GUI thread 5 ms in.
double longestGap(std::chrono::milliseconds span, const std::function<void()> &during)
{
    QTimer::singleShot(5, during);
    const Clock::time_point end = Clock::now() + span;
    return benchrows::longestGap([end] { return Clock::now() >= end; }, int(span.count()) + 1000);
}

bool benchStall()
{
    Daemons d;
    d.sms.set_mode(smssim::Mode::Silent);
    if (!d.start())
        return false;
    WirelessAlarmWidget window(QByteArray::fromStdString(d.gateway.host()),
                               QByteArray::fromStdString(d.sms.host()));
    if (!d.gateway.wait_registered(1, 5s))
        return false;
    applyNumber(window, "13800138000");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    longestGap(300ms, [] {});  // first paint, fonts
    const double idle = longestGap(1000ms, [] {});
    const double alarm = longestGap(2000ms, [&] {
        d.gateway.send_data(0x0003, 0x01, 0x06, 0x00, {0x01});
        d.gateway.send_data(0x0002, 0x01, 0x09, 0x00, {0x01});
    });
    if (!d.sms.wait_sms(1, 5s))
        return false;
    // What a send on the GUI thread does to the loop: it blocks until the
    // library gives up on the silent daemon.
    const std::string host = d.sms.host();
    const double sync =
        longestGap(100ms, [&] { TEXTER_SendSMS(host.c_str(), "13800138000", "Gas leaking!!!"); });
    d.sms.stop();  // ends the window's unanswered request
    row("GUI stall, alarm + silent SMS", alarm, "ms", "idle event loop", idle, "ms");
    row("GUI stall, alarm + silent SMS", alarm, "ms", "synchronous send on GUI thread", sync, "ms");
    return true;
}

// Run in a child with bench_slow_fsync preloaded: every fsync takes 200 ms
// while alarms (each one a history event and, per episode, an outbox commit)
// arrive every 50 ms for 3 s.
int stallFsync()
{
    Daemons d;
    if (!d.start())
        return 2;
    WirelessAlarmWidget window(QByteArray::fromStdString(d.gateway.host()),
                               QByteArray::fromStdString(d.sms.host()));
    if (!d.gateway.wait_registered(1, 5s))
        return 3;
    window.setAlarmCap(1 << 20, 3600 * 1000);  // every episode's outbox commit, as before the cap
    applyNumber(window, "13800138000");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;
    longestGap(300ms, [] {});
    const double idle = longestGap(1000ms, [] {});
    QTimer reports;
    int n = 0;
    QObject::connect(&reports, &QTimer::timeout, [&] {
        const uint8_t on = uint8_t(n++ % 2);
        d.gateway.send_data(0x0003, 0x01, 0x06, 0x00, {on});
        d.gateway.send_data(0x0002, 0x01, 0x09, 0x00, {on});
    });
    const double busy = longestGap(3000ms, [&] { reports.start(50); });
    reports.stop();
    row("GUI stall, alarms, fsync 200 ms", busy, "ms", "idle event loop", idle, "ms");
    std::printf("  (%d reports; %zu SMS reached the daemon meanwhile)\n", 2 * n,
                d.sms.sms().size());
    std::fflush(stdout);
    return 0;
}

bool benchStallFsync(const char *self)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("LD_PRELOAD", SLOW_FSYNC_LIBRARY, 1);
        execl(self, self, "--stall-fsync", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The gateway daemon accepts and never answers the handshake: registration
// attempts hang for the library's reply limit, one after the other.
bool benchHungGateway()
{
    Daemons d;
    d.gateway.set_handshake(gateway_sim::Handshake::silent);
    if (!d.start())
        return false;
    const std::string host = d.gateway.host();
    double idle = 0, hung = 0, closing = 0;
    int attempts = 0;
    {
        auto window = std::make_unique<WirelessAlarmWidget>(
            QByteArray::fromStdString(host), QByteArray::fromStdString(d.sms.host()));
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        idle = longestGap(1000ms, [] {});
        hung = longestGap(10000ms, [] {});
        attempts = d.gateway.accepted_count();

        // Closing while an attempt hangs.
        if (!d.gateway.wait_connections(1, 5s))
            return false;
        const Clock::time_point c0 = Clock::now();
        window.reset();
        closing = ms(Clock::now() - c0);
    }
    // What a registration on the GUI thread does to the loop.
    const double sync = longestGap(100ms, [&] {
        meshlink_handle *h =
            meshlink_register(host.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (h)
            meshlink_unregister(h);
    });
    row("GUI stall, gateway hangs, 10 s", hung, "ms", "idle event loop", idle, "ms");
    row("GUI stall, gateway hangs, 10 s", hung, "ms", "meshlink_register on GUI thread", sync,
        "ms");
    row("close while an attempt hangs", closing, "ms", "library reply time-out", 3000, "ms");
    std::printf("  (%d registration attempts reached the hung gateway in the 10 s)\n", attempts);
    return true;
}

// Start-up probe: the child process builds the window like main() does,
// shows it and reports when it is exposed.
int probe(int argc, char **argv)
{
    // argv: --probe window|empty GATEWAY_HOST SMS_HOST
    if (argc < 5)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "alarmpanel.*=false");  // keeps the table readable
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> w;
    if (std::strcmp(argv[2], "window") == 0)
        w = std::make_unique<WirelessAlarmWidget>(QByteArray(argv[3]), QByteArray(argv[4]));
    else
        w = std::make_unique<QWidget>();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get(), 10000))
        return 3;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long rssKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            rssKb = std::atol(line.c_str() + 6);
    std::printf("%lld %ld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, rssKb);
    return 0;
}

// Runs the probe once; start-up time in ms and RSS in KiB.
bool runProbe(const char *self, const char *kind, const std::string &gw, const std::string &sms,
              double *startMs, double *rssKb)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(self, self, "--probe", kind, gw.c_str(), sms.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[128];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long exposedNs = 0;
    long rss = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lld %ld", &exposedNs, &rss) != 2)
        return false;
    *startMs = double(exposedNs - ((long long)t0.tv_sec * 1000000000LL + t0.tv_nsec)) / 1e6;
    *rssKb = double(rss);
    return true;
}

bool benchStartup(const char *self, const QString &stateHome)
{
    Daemons d;
    if (!d.start())
        return false;
    {
        // A full history, as after months of use.
        PanelStore store(stateHome + QLatin1String("/alarmpanel/alarmpanel.db"));
        QString error;
        if (!store.open(&error))
            return false;
        const int64_t t0 = QDateTime::currentMSecsSinceEpoch() - 10000 * 1000LL;
        for (int i = 0; i < 10000; ++i)
            if (!store.addEvent(t0 + i * 1000LL,
                                QStringLiteral("gas alarm: episode started (node 0003)"), &error))
                return false;
    }
    const int runs = 7;
    std::vector<double> winMs, winRss, refMs, refRss;
    for (int i = 0; i < runs; ++i) {
        double t = 0, r = 0;
        if (!runProbe(self, "window", d.gateway.host(), d.sms.host(), &t, &r))
            return false;
        winMs.push_back(t);
        winRss.push_back(r);
        if (!runProbe(self, "empty", d.gateway.host(), d.sms.host(), &t, &r))
            return false;
        refMs.push_back(t);
        refRss.push_back(r);
    }
    row("start-up to window exposed, median", percentile(winMs, 50), "ms",
        "empty QWidget process, median", percentile(refMs, 50), "ms");
    row("RSS with the window shown", percentile(winRss, 50) / 1024.0, "MiB",
        "RSS of the empty QWidget process", percentile(refRss, 50) / 1024.0, "MiB");
    return true;
}

// Idle reference: an empty QWidget program that runs until it is stopped.
int idleProbe(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget w;
    w.show();
    return app.exec();
}

// Voluntary and involuntary context switches of all the threads of `pid`.
long contextSwitches(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    long total = 0;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream status(tasks + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    closedir(dir);
    return total;
}

pid_t spawn(const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The panel (the installed program's main, with the daemons on private
// addresses) and the empty program, side by side: wake-ups per second once
// both have been left alone past the text cursor's blink time-out.
bool benchIdle(const char *self)
{
    Daemons d;
    if (!d.start())
        return false;
    qputenv("QT_LOGGING_RULES", "alarmpanel.*=false");  // the children's log stays out of the table
    const pid_t panel = spawn({ALARMPANEL_PROGRAM, "-platform", "offscreen", "--gateway-host",
                               d.gateway.host(), "--sms-host", d.sms.host()});
    const pid_t empty = spawn({self, "--idle-probe"});
    bool ok = panel > 0 && empty > 0 && d.gateway.wait_registered(1, 10000ms);
    if (ok) {
        // Both sensors all-clear: the start-up blink of the presence picture ends.
        ok = d.gateway.send_data(0x0002, 0x01, 9, 0, {0}) > 0 &&
             d.gateway.send_data(0x0003, 0x01, 6, 0, {0}) > 0;
    }
    if (ok) {
        poll(nullptr, 0, 11000);
        const long p0 = contextSwitches(panel), e0 = contextSwitches(empty);
        poll(nullptr, 0, 10000);
        const long p1 = contextSwitches(panel), e1 = contextSwitches(empty);
        ok = p0 >= 0 && e0 >= 0 && p1 >= 0 && e1 >= 0;
        if (ok)
            row("idle wake-ups, 10 s", double(p1 - p0) / 10.0, "/s", "empty QWidget program",
                double(e1 - e0) / 10.0, "/s");
    }
    stop(panel);
    stop(empty);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--probe") == 0)
        return probe(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--idle-probe") == 0)
        return idleProbe(argc, argv);
    const bool stallChild = argc > 1 && std::strcmp(argv[1], "--stall-fsync") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--code-check") == 0)
        return benchCodeCheck() ? 0 : 1;
    const bool armedOnly = argc > 1 && std::strcmp(argv[1], "--armed") == 0;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Apply stores the number under XDG_CONFIG_HOME: never in the user's own
    // settings (the start-up probes inherit it). The database goes to the
    // disk of the current folder, not to a /tmp that may live in memory.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QTemporaryDir stateHome(QDir::currentPath() + QLatin1String("/bench_app-state-XXXXXX"));
    QTemporaryDir noDatabase;
    QFile(noDatabase.path() + QLatin1String("/alarmpanel")).open(QIODevice::WriteOnly);
    useStateHome(stateHome.path());
    QApplication app(argc, argv);
    // The window's debug line before each SMS would flood the table.
    // So would the panel's own log lines (gateway not reachable, SMS not sent).
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &msg) {
            const bool panelLine =
                context.category && std::strncmp(context.category, "alarmpanel.", 11) == 0;
            if (type != QtDebugMsg && type != QtInfoMsg && !panelLine)
                std::fprintf(stderr, "%s\n", qPrintable(msg));
        });

    if (stallChild)
        return stallFsync();

    std::printf("%-34s %14s  %-34s %14s  %8s\n", "figure", "value", "reference", "value", "ratio");
    if (armedOnly)
        return benchArmed(stateHome.path()) ? 0 : 1;
    useStateHome(noDatabase.path());
    bool ok = benchLatency("without a database:");
    const double withoutDb = lastLatencyP50;
    useStateHome(stateHome.path());
    ok = benchLatency("with the SMS outbox on the disk:") && ok;
    ok = benchCommit(stateHome.path(), withoutDb) && ok;
    ok = benchStall() && ok;
    std::fflush(stdout);
    ok = benchStallFsync(argv[0]) && ok;
    ok = benchHungGateway() && ok;
    ok = benchStartup(argv[0], stateHome.path()) && ok;
    ok = benchIdle(argv[0]) && ok;
    ok = benchCodeCheck() && ok;
    ok = benchArmed(stateHome.path()) && ok;
    if (!ok)
        std::fprintf(stderr, "bench_app: a measurement failed\n");
    std::printf("goals: latency p50 <= 2x reference; stalls < 50 ms (a synchronous send or "
                "registration stalls 3000 ms or more); start-up and RSS <= 1.3x reference; idle "
                "wake-ups 0/s; code check 50 to 250 ms; armed alarm -> SMS <= 1.1x "
                "today's; code check stall < 50 ms\n");
    return ok ? 0 : 1;
}
