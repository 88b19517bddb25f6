// SPDX-License-Identifier: MIT
// The real program killed at every fsync of its database during a gas alarm:
// wherever it dies, from the first fsync after its start to its stop after
// the SMS went out, the next start (without the kill) gets the gas SMS to the
// SMS daemon for the episode: once, or, when the kill fell between the daemon's
// taking it and the panel's recording the confirmation, a second time marked as
// a possible repeat. The monitoring centre gets the gas alarm once: a second send
// after the kill carries the first one's sequence number, and the centre drops it
// as a duplicate. The gas sensor still alarms after the kill, and the gateway
// answers its level.
#include "panelprocess.h"
#include "panelstore.h"
#include "receiver.h"

#include <gateway_sim.h>
#include <smssim/simulator.h>

#include <QSettings>

#include <chrono>
#include <csignal>
#include <sstream>

#ifndef CRASHPOINT_LIBRARY
#error "CRASHPOINT_LIBRARY must name the preloadable crash-point library"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CRASH_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CRASH_TEST_SANITIZED 1
#endif
#endif

namespace {

using namespace std::chrono_literals;

// The gas sensor the episode is played on, and the network it belongs to.
constexpr uint16_t GasNode = 0x0003;
const char CrashNetwork[] = "node 0002 0001 00124B0000000003\npoint 01 09 00 00\n"
                            "node 0003 0001 00124B0000000004\npoint 01 06 00 00\n";
// A node data query ($WC:05:), by which the panel reads the sensor's level.
constexpr uint32_t DataQuery = 0x05;
// More fsyncs than one run makes from its start to its stop.
constexpr int MostFsyncs = 60;

class PanelCrashTest : public PanelProcessTest
{
protected:
    // A fresh state and configuration folder for one kill, with a number applied.
    void freshFolders(int n, const centresim::Receiver &centre)
    {
        const std::string home = dir.path().toStdString() + "/" + std::to_string(n);
        env["XDG_CONFIG_HOME"] = home + "/config";
        env["XDG_STATE_HOME"] = home + "/state";
        databaseFile = home + "/state/alarmpanel/alarmpanel.db";
        settingsFile = home + "/config/alarmpanel/alarmpanel.conf";
        QSettings settings(QString::fromStdString(settingsFile), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("phone"), QStringLiteral("112"));
        settings.setValue(QStringLiteral("centre/host"), QString::fromStdString(centre.host()));
        settings.setValue(QStringLiteral("centre/port"), centre.port());
        settings.setValue(QStringLiteral("centre/account"), QStringLiteral("1234"));
    }

    // Gas alarms the centre acknowledged and took (not as duplicates).
    static int gasTaken(const centresim::Receiver &centre)
    {
        int n = 0;
        for (const centresim::Received &r : centre.frames())
            n += r.error == dc09::Error::None && r.answer == "ACK" && !r.duplicate &&
                 r.frame.data.find("|NGA") != std::string::npos;
        return n;
    }

    size_t centreOwed()
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        int64_t reserved = 0;
        if (!store.open(&error, true))
            return 0;
        return store.centreOwed(&reserved, &error).size();
    }

    void preload(int n)
    {
        env["LD_PRELOAD"] = CRASHPOINT_LIBRARY;
        env["CRASHPOINT_FILE"] = "alarmpanel.db";
        env["CRASHPOINT_CALL"] = "fsync";
        env["CRASHPOINT_AT"] = std::to_string(n);
    }

    void noPreload()
    {
        for (const char *name :
             {"LD_PRELOAD", "CRASHPOINT_FILE", "CRASHPOINT_CALL", "CRASHPOINT_AT"})
            env[name] = ChildProcess::Unset;
    }

    // True once the panel has ended (reaped); does not wait.
    bool ended() { return panel.pid() <= 0 || panel.wait(0ms); }

    // Gas SMS received, and those of them marked as a possible repeat.
    static size_t gasSms(const smssim::Simulator &sms, bool markedOnly = false)
    {
        size_t n = 0;
        for (const smssim::Sms &s : sms.sms())
            n += s.text.rfind("Gas leaking!!!", 0) == 0 &&
                 (!markedOnly || s.text.find(" (repeat after restart)") != std::string::npos);
        return n;
    }

    // The gas SMS still owed (the restart's own trouble report may be owed beside it).
    size_t gasOwed()
    {
        PanelStore store(QString::fromStdString(databaseFile));
        QString error;
        if (!store.open(&error, true))
            return 0;  // no database yet: nothing in it
        size_t n = 0;
        for (const PanelStore::OutboxEntry &e : store.outbox(&error))
            n += e.kind == 1;
        return n;
    }

    // The log's lines of the panel's own categories, for a failure message.
    QString events() const
    {
        QStringList kept;
        for (const QString &line : log().split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("alarmpanel.")))
                kept << QStringLiteral("    ") + line;
        return kept.join(QLatin1Char('\n'));
    }
};

TEST_F(PanelCrashTest, AGasAlarmSmsGoesOutOnceWhicheverFsyncOfTheDatabaseKillsThePanel)
{
#ifdef CRASH_TEST_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    int lastKilled = 0;
    for (int n = 1; n <= MostFsyncs; ++n) {
        SCOPED_TRACE("killed at fsync " + std::to_string(n));
        centresim::Options o;
        o.host = "auto";
        o.port = 0;
        centresim::Receiver centre(o);
        std::string why;
        ASSERT_TRUE(centre.start(&why)) << why;
        freshFolders(n, centre);
        gateway_sim::Network network;
        std::string error;
        ASSERT_TRUE(network.load_text(CrashNetwork, error)) << error;
        gateway_sim::GatewaySim gateway;
        gateway.set_network(&network);
        ASSERT_TRUE(gateway.start());
        smssim::Simulator sms;
        ASSERT_TRUE(sms.start());

        // The run that dies: started, the gas sensor alarms (also when the
        // panel is gone already), stopped once the SMS went out.
        preload(n);
        startPanel(gateway.host(), sms.host());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return gateway.registered_count() == 1 || ended(); }, 20000))
            << log().toStdString();
        gateway.send_data(GasNode, 0x01, 0x06, 0x00, {0x01});
        const bool sent = QTest::qWaitFor(
            [&] {
                return ended() ||
                       log().contains(QLatin1String("<6>alarmpanel.sms: gas SMS to 112 sent"));
            },
            20000);
        if (!ended()) {
            EXPECT_TRUE(sent) << "no gas SMS without a kill\n" << log().toStdString();
            ::kill(panel.pid(), SIGTERM);
            ASSERT_TRUE(panel.wait(20s));
        }
        const QString killedRun = events();
        if (panel.signal() != SIGKILL) {
            // Past the last fsync of a run: the sweep is over.
            EXPECT_TRUE(panel.exited() && panel.exitCode() == 0) << killedRun.toStdString();
            EXPECT_EQ(gasSms(sms), 1u) << killedRun.toStdString();
            EXPECT_EQ(gasTaken(centre), 1) << killedRun.toStdString();
            if (n == 1)
                GTEST_SKIP() << "not killed at the first fsync: " CRASHPOINT_LIBRARY
                                " is not preloaded here (an emulator?)";
            break;
        }
        lastKilled = n;

        // The next start, without the kill: the episode's SMS, once.
        ASSERT_TRUE(gateway.wait_registered(0, 10s));
        gateway.clear_received();
        noPreload();
        startPanel(gateway.host(), sms.host());
        ASSERT_TRUE(gateway.wait_registered(1, 20s)) << log().toStdString();
        // Quiet: the SMS went out, the outbox is empty and the panel has read
        // the sensor's level (a second SMS would come from that reading).
        (void)QTest::qWaitFor(
            [&] {
                return gasSms(sms) >= 1 && gasOwed() == 0 && gasTaken(centre) >= 1 &&
                       centreOwed() == 0 && gateway.wait_message(DataQuery, 0ms);
            },
            10000);
        ::kill(panel.pid(), SIGTERM);
        ASSERT_TRUE(panel.wait(20s));
        EXPECT_TRUE(panel.exited() && panel.exitCode() == 0);
        const size_t gas = gasSms(sms);
        const size_t marked = gasSms(sms, true);
        EXPECT_TRUE(gas >= 1 && gas - marked <= 1 && marked <= 1 && gasOwed() == 0 &&
                    gasTaken(centre) == 1 && centreOwed() == 0)
            << gas << " gas SMS (" << marked << " marked as a repeat), " << gasOwed()
            << " gas SMS left in the outbox"
            << "; the centre took " << gasTaken(centre) << " gas alarms, " << centreOwed()
            << " events still owed to it"
            << (gateway.wait_message(DataQuery, 0ms) ? "" : " (the level was never asked for)")
            << "\nthe run killed:\n"
            << killedRun.toStdString() << "\nthe next one:\n"
            << events().toStdString();
    }
    EXPECT_LT(lastKilled, MostFsyncs) << "still killed at the last fsync tried";
}

}  // namespace
