// SPDX-License-Identifier: MIT
// bench_centre: the panel's reports to a monitoring centre, each figure beside a reference
// measured in the same run.
//
//   report -> ACK      a gas alarm given to the core -> the centre's ACK back in the panel
//                      (AES-128 and CRC, TCP on loopback, the event committed to the database
//                      first), p50 and p99; reference: the same report -> the SMS request at
//                      the SMS daemon, in the same panel and episode
//   owed burst         1,000 events owed while the centre was silent, once it answers again:
//                      events per second from the first ACK to the last, and the longest gap
//                      of the GUI event loop meanwhile (reference: the idle loop)
//
// Daemons are the in-process simulators on private loopback addresses; the database goes to
// a folder under the current one (run from a folder on the disk to be measured).
#include "alarmsms.h"
#include "benchrows.h"
#include "centrereports.h"
#include "panelcore.h"
#include "panelstore.h"

#include "receiver.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace benchrows;

void configure(const centresim::Receiver &centre, const QString &keyFile)
{
    QSettings settings(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                           QLatin1String("/alarmpanel/alarmpanel.conf"),
                       QSettings::NativeFormat);
    settings.setValue(QStringLiteral("centre/host"), QString::fromStdString(centre.host()));
    settings.setValue(QStringLiteral("centre/port"), centre.port());
    settings.setValue(QStringLiteral("centre/account"), QStringLiteral("1234"));
    settings.setValue(QStringLiteral("centre/keyFile"), keyFile);
    settings.setValue(QStringLiteral("centre/ackTimeout"), 1);
    settings.setValue(QStringLiteral("centre/failAfter"), 600);
}

bool bench(const QString &folder)
{
    const QString keyFile = folder + QLatin1String("/centre.key");
    {
        QFile key(keyFile);
        if (!key.open(QIODevice::WriteOnly) || key.write("000102030405060708090A0B0C0D0E0F\n") < 0)
            return false;
    }
    dc09::Key key;
    std::string why;
    dc09::parse_key("000102030405060708090A0B0C0D0E0F", &key, &why);
    centresim::Options o;
    o.host = "auto";
    o.port = 0;
    o.key = key;
    centresim::Receiver centre(o);
    smssim::Simulator sms;
    std::string error;
    if (!centre.start(&error) || !sms.start())
        return false;
    std::atomic<int64_t> smsAt{0};
    sms.set_on_sms([&](const smssim::Sms &) {
        smsAt.store(Clock::now().time_since_epoch().count());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    configure(centre, keyFile);
    qputenv("XDG_STATE_HOME", QFile::encodeName(folder + QLatin1String("/state")));
    auto core =
        std::make_unique<PanelCore>(QByteArray::fromStdString(loopback::random_loopback_host()),
                                    QByteArray::fromStdString(sms.host()));
    core->setAlarmCap(1 << 20, 3600 * 1000);
    core->start();
    core->applyNumber(QStringLiteral("13800138000"));
    CentreLink *link = core->centreReports()->link();
    Clock::time_point ackedAt{};
    int acked = 0;
    QObject::connect(link, &CentreLink::acknowledged, [&](const CentreLink::Report &) {
        ackedAt = Clock::now();
        ++acked;
    });

    // Report -> ACK beside report -> SMS request, per gas episode (alarm and restore).
    std::vector<double> toAck, toSms;
    for (int i = 0; i < 210; ++i) {
        smsAt.store(0);
        const int before = acked;
        const Clock::time_point t0 = Clock::now();
        core->sensorReport(SensorKind::Gas, true, 0x0004);
        if (!waitFor([&] { return acked > before && smsAt.load() != 0; }, 5000))
            return false;
        const double a = ms(ackedAt - t0);
        const double s = ms(Clock::time_point{Clock::duration(smsAt.load())} - t0);
        core->sensorReport(SensorKind::Gas, false, 0x0004);
        if (!waitFor(
                [&] {
                    return acked > before + 1 &&
                           !core->outbox()->busy(AlarmSms::kindOf(SensorKind::Gas));
                },
                5000))
            return false;
        if (i < 10)  // the first rounds warm up
            continue;
        toAck.push_back(a);
        toSms.push_back(s);
    }
    row("report -> centre ACK p50 (AES)", percentile(toAck, 50), "ms", "report -> SMS request p50",
        percentile(toSms, 50), "ms");
    row("report -> centre ACK p99 (AES)", percentile(toAck, 99), "ms", "report -> SMS request p99",
        percentile(toSms, 99), "ms");

    // 1,000 events owed to a silent centre, then its answers again.
    const int burst = 1000;
    centre.set_mode(centresim::Mode::Silent);
    for (int i = 0; i < burst; ++i)
        core->centreReports()->owe(dc09::Event::ManualTest, 0, QDateTime::currentMSecsSinceEpoch());
    if (!waitFor([&] { return link->owed() >= burst; }, 30000))
        return false;
    longestGap([] { return false; }, 300);
    const double idle = longestGap([] { return false; }, 1000);
    const int start = acked;
    Clock::time_point firstAck{};
    centre.set_mode(centresim::Mode::Ack);
    // The event in flight goes again after its back-off; the burst is timed from its ACK.
    if (!waitFor([&] { return acked > start; }, 30000))
        return false;
    firstAck = ackedAt;
    const double stall = longestGap([&] { return acked >= start + burst; }, 60000);
    if (acked < start + burst)
        return false;
    const double seconds = ms(ackedAt - firstAck) / 1000.0;
    std::printf("%-34s %10.0f /s  (%d events in %.3f s)\n", "owed burst: events per second",
                double(burst - 1) / seconds, burst, seconds);
    row("GUI stall, owed burst", stall, "ms", "idle event loop", idle, "ms");
    core.reset();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    return benchrows::runBench(argc, argv, "bench_centre", bench);
}
