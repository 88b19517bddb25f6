// SPDX-License-Identifier: MIT
// bench_smscmd: the panel's SMS commands, each figure beside a reference measured in the same
// run.
//
//   command -> state   "1234 ARM" / "1234 DISARM" pushed by the SMS simulator -> the core's
//                      stateChanged (on the disk), p50 and p99, with the user's code at the
//                      default count of new codes; reference: the simulator's push -> a bare
//                      TEXTER receiver's callback in this process, plus one code check
//                      (codeMatches at that count)
//   stranger flood     1,000 commands in one second from a number that may not command: the
//                      longest gap of the GUI event loop (reference: the idle loop), the
//                      process's RSS growth and its CPU time over the flood (reference: an
//                      idle second), and the answers sent (must be 0)
//
// Daemons are the in-process simulators on private loopback addresses; the database goes to
// a folder under the current one (run from a folder on the disk to be measured).
#include "alarmsms.h"
#include "benchrows.h"
#include "panelcore.h"
#include "panelstore.h"
#include "smscommands.h"
#include "usercode.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>
#include <texter/texter.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace benchrows;

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

std::atomic<int64_t> calledAt{0};

void bareCallback(const char *, const char *, const char *, void *)
{
    calledAt.store(Clock::now().time_since_epoch().count());
}

// Push -> callback of a bare receiver, in this process.
std::vector<double> bareReceiver(smssim::Simulator &sms, int samples)
{
    std::vector<double> got;
    void *receiver = TEXTER_RegisterSMSReceiver(sms.host().c_str(), bareCallback, nullptr);
    if (!receiver || !sms.wait_receivers(1, std::chrono::seconds(5)))
        return got;
    for (int i = 0; i < samples + 10; ++i) {
        calledAt.store(0);
        const Clock::time_point t0 = Clock::now();
        sms.push(smssim::incoming_sms_line("200", "t", "1234 ARM"));
        if (!waitFor([] { return calledAt.load() != 0; }, 5000))
            break;
        if (i >= 10)
            got.push_back(ms(Clock::time_point{Clock::duration(calledAt.load())} - t0));
    }
    TEXTER_UnregisterSMSReceiver(receiver);
    sms.wait_receivers_at_most(0, std::chrono::seconds(5));
    return got;
}

bool bench(const QString &stateHome)
{
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
    {
        QSettings settings(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                               QLatin1String("/alarmpanel/alarmpanel.conf"),
                           QSettings::NativeFormat);
        settings.setValue(QStringLiteral("arming/exitDelay"), 0);
    }
    const int iterations = defaultCodeIterations();
    {
        PanelStore store(stateHome + QLatin1String("/alarmpanel/alarmpanel.db"));
        QString error;
        if (!store.open(&error) ||
            !store.addUser({QStringLiteral("anna"), hashCode("1234", iterations), false}, &error) ||
            !store.addSmsSender(QStringLiteral("200"), SmsCommands::MaxSenders, &error))
            return false;
    }
    smssim::Simulator sms;
    if (!sms.start())
        return false;
    const int samples = 100;
    const std::vector<double> bare = bareReceiver(sms, samples);
    if (bare.size() < size_t(samples))
        return false;
    // One code check, as the panel makes it.
    const QByteArray stored = hashCode("1234", iterations);
    std::vector<double> kdf;
    for (int i = 0; i < 10; ++i) {
        const Clock::time_point t0 = Clock::now();
        codeMatches("1234", stored);
        kdf.push_back(ms(Clock::now() - t0));
    }

    PanelCore core(QByteArray::fromStdString(loopback::random_loopback_host()),
                   QByteArray::fromStdString(sms.host()));
    if (!waitFor([&] { return core.hasUsers(); }, 5000) ||
        !sms.wait_receivers(1, std::chrono::seconds(5)))
        return false;
    std::vector<double> latency;
    for (int i = 0; i < samples + 4; ++i) {
        const bool armed = core.state() != ArmState::Disarmed;
        const ArmState want = armed ? ArmState::Disarmed : ArmState::ArmedAway;
        const Clock::time_point t0 = Clock::now();
        sms.push(smssim::incoming_sms_line("200", "t", armed ? "1234 DISARM" : "1234 ARM"));
        if (!waitFor([&] { return core.state() == want; }, 5000))
            return false;
        if (i >= 4)
            latency.push_back(ms(Clock::now() - t0));
        // The answer goes before the next command: one slot per number.
        if (!waitFor([&] { return !core.outbox()->busy(AlarmSms::answerKind(0)); }, 5000))
            return false;
    }
    std::printf("SMS commands (code at the default count, %d iterations):\n", iterations);
    const double ref50 = percentile(bare, 50) + percentile(kdf, 50);
    const double ref99 = percentile(bare, 99) + percentile(kdf, 50);
    row("command -> state p50", percentile(latency, 50), "ms", "bare receiver p50 + code check",
        ref50, "ms");
    row("command -> state p99", percentile(latency, 99), "ms", "bare receiver p99 + code check",
        ref99, "ms");
    std::printf("%-34s %10.3f ms   (code check alone %.3f ms)\n", "  bare receiver p50",
                percentile(bare, 50), percentile(kdf, 50));

    // The flood: 1,000 in one second from a stranger, pushed from another thread.
    const size_t sentBefore = sms.sms().size();
    const double idleGap = longestGap([] { return false; }, 1000);
    const double idleStart = cpuMs();
    waitFor([] { return false; }, 1000);
    const double idleCpu = cpuMs() - idleStart;
    const long rssBefore = rssKiB();
    const double cpuBefore = cpuMs();
    std::atomic<bool> pushed{false};
    std::thread flood([&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
            sms.push(smssim::incoming_sms_line("300", "t", "1234 DISARM"));
        }
        pushed.store(true);
    });
    int handled = 0;
    const QMetaObject::Connection counting = QObject::connect(
        core.smsCommands(), &SmsCommands::handled, [&handled](bool) { ++handled; });
    const double floodGap = longestGap([&] { return pushed.load() && handled >= 1000; }, 20000);
    flood.join();
    QObject::disconnect(counting);
    const double floodCpu = cpuMs() - cpuBefore;
    const long rssAfter = rssKiB();
    waitFor([] { return false; }, 500);  // an answer, were there one, would be on its way
    const size_t answers = sms.sms().size() - sentBefore;
    std::printf("stranger flood (1,000 commands in 1 s, %d taken in):\n", handled);
    row("GUI stall, flood", floodGap, "ms", "idle event loop", idleGap, "ms");
    row("CPU time over the flood", floodCpu, "ms", "CPU time, an idle second", idleCpu, "ms");
    row("RSS after the flood", double(rssAfter) / 1024.0, "MiB", "RSS before it",
        double(rssBefore) / 1024.0, "MiB");
    std::printf("%-34s %10zu\n", "answers sent", answers);
    std::printf("goals: command -> state <= 1.2x (bare receiver + code check); flood: GUI stall "
                "< 50 ms, 0 answers\n");
    return handled >= 1000 && answers == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return benchrows::runBench(argc, argv, "bench_smscmd", bench);
}
