// SPDX-License-Identifier: MIT
#include "troublereports.h"

#include "gatewaylink.h"
#include "jobthread.h"
#include "logging.h"

#include <meshlink/meshlink.h>

#include <QStringList>
#include <QTimer>

#include <algorithm>

#include <algorithm>

namespace {

// Turns a lasting gateway outage, and sensors absent from the node lists, into history events,
// signals and, while a number is applied, texts to send. The link's signals drive gatewayDown()
// and gatewayUp(), while raising is left to checkGateway(), called by the one-shot timer and by
// both setters. A second timer starts fetchNodes(), whose worker job posts its result to
// nodeList() on this object's thread, so the sensor map needs no lock. Flags remember what was
// raised, so a trouble is reported once and its end once.
QString nodeText(uint16_t addr)
{
    // Padded to four hexadecimal digits: address 26 gives "001A".
    return QStringLiteral("%1").arg(addr, 4, 16, QLatin1Char('0')).toUpper();
}

QString kindText(SensorKind kind)
{
    return kind == SensorKind::Gas ? QStringLiteral("gas") : QStringLiteral("presence");
}

}  // namespace

TroubleReports::TroubleReports(GatewayLink *link, int troubleAfterMs, int superviseEveryMs,
                               QObject *parent)
    : QObject(parent),
      host(link->host()),
      unreachableTimer(new QTimer(this)),
      downSince(QDateTime::currentDateTime()),
      superviseTimer(new QTimer(this)),
      line(tr("Sensors: none seen yet")),
      fetcher(std::make_unique<JobThread>("alarm-supervise"))
{
    unreachableTimer->setSingleShot(true);
    unreachableTimer->setInterval(troubleAfterMs);
    connect(unreachableTimer, &QTimer::timeout, this, &TroubleReports::checkGateway);
    // The signal's flag is ignored: any registration counts as the gateway being back.
    connect(link, &GatewayLink::registered, this, [this](bool) { gatewayUp(); });
    connect(link, &GatewayLink::lost, this, &TroubleReports::gatewayDown);
    // A link connected before this point may send no further signal, so its state is read here.
    // Otherwise down keeps its initial true and the outage counts from construction.
    if (link->connected())
        down = false;
    else
        unreachableTimer->start();

    superviseTimer->setInterval(superviseEveryMs);
    connect(superviseTimer, &QTimer::timeout, this, &TroubleReports::fetchNodes);
    superviseTimer->start();
}

TroubleReports::~TroubleReports()
{
    // The fetch in flight ends within meshlink_getAllNode's bound; a result
    // it posts meanwhile dies with this object.
    fetcher.reset();
}

// A number applied after the delay has run out raises the waiting outage at once, because
// checkGateway() left reportedDown false until then.
void TroubleReports::setNumberApplied(bool applied)
{
    numberApplied = applied;
    checkGateway();
}

void TroubleReports::setRaiseAlways(bool always)
{
    raiseAlways = always;
    checkGateway();
}

QString TroubleReports::clock(const QDateTime &at)
{
    return at.toString(QStringLiteral("HH:mm:ss"));
}

void TroubleReports::gatewayDown()
{
    // A second loss during one outage must not move downSince or restart the delay.
    if (down)
        return;
    down = true;
    downSince = QDateTime::currentDateTime();
    unreachableTimer->start();
}

void TroubleReports::gatewayUp()
{
    unreachableTimer->stop();
    // Kept before the flags are cleared: an outage that was never raised ends silently.
    const bool wasReported = reportedDown;
    down = false;
    reportedDown = false;
    if (!wasReported)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString text =
        QStringLiteral("Alarm panel: sensor gateway reachable again at %1").arg(clock(now));
    qCInfo(logAlarm, "trouble cleared: %s", qPrintable(text));
    emit event(tr("trouble cleared: %1").arg(text));
    emit gatewayTrouble(false, now);
    if (numberApplied)
        emit trouble(text);
}

void TroubleReports::checkGateway()
{
    // The timer test keeps the setters from raising early: with a delay of 60000 ms, a number
    // applied after 20000 ms returns here and the timeout raises the trouble later. A single-shot
    // timer is already inactive when its timeout arrives.
    if (!down || reportedDown || !(numberApplied || raiseAlways) || unreachableTimer->isActive())
        return;
    // Set before the signals, so a slot that calls a setter cannot raise the same outage again.
    reportedDown = true;
    const QString text =
        QStringLiteral("Alarm panel: sensor gateway not reachable since %1").arg(clock(downSince));
    qCWarning(logAlarm, "trouble: %s", qPrintable(text));
    emit event(tr("trouble raised: %1").arg(text));
    emit gatewayTrouble(true, downSince);
    if (numberApplied)
        emit trouble(text);
}

void TroubleReports::fetchNodes()
{
    // A tick during a slow fetch is skipped, not queued. nodeList() clears the flag after a
    // failure too, or no later fetch would start.
    if (fetching)
        return;
    fetching = true;
    // Copied here so that the worker reads no member of this object.
    const QByteArray from = host;
    fetcher->post([this, from] {
        meshlink_node *list = nullptr;
        const int count = meshlink_getAllNode(from.constData(), &list);
        std::vector<Sensor> found;
        for (int i = 0; i < count && list; ++i) {
            const meshlink_node &node = list[i];
            for (int p = 0; p < node.point_count && node.points; ++p) {
                SensorKind kind;
                // Each point takes three values and the second is its type, so point 2 is read at
                // index 7. The first presence or gas point decides the node's kind.
                if (sensorKindOf(node.points[3 * p + 1], &kind)) {
                    found.push_back({node.addr, kind});
                    break;
                }
            }
        }
        if (count > 0)
            meshlink_delete_node_list(list, count);
        // An empty list is a valid answer, in which each known sensor misses once; only a negative
        // count is a failure.
        const bool ok = count >= 0;
        // This object lives until the thread is joined.
        QMetaObject::invokeMethod(
            this, [this, ok, found] { nodeList(ok, found); }, Qt::QueuedConnection);
    });
}

void TroubleReports::nodeList(bool ok, const std::vector<Sensor> &listed)
{
    fetching = false;
    if (!ok)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    std::map<uint16_t, SensorKind> present;
    // An address listed twice counts once, with the kind listed last.
    for (const Sensor &s : listed)
        present[s.addr] = s.kind;
    for (const auto &p : present) {
        // Creates the entry at the first sighting. Entries are not erased, so a sensor stays
        // watched as long as this object lives.
        Watched &w = sensors[p.first];
        w.kind = p.second;
        w.misses = 0;
        if (w.reported) {
            w.reported = false;
            const QString text = QStringLiteral("Alarm panel: %1 sensor %2 present again at %3")
                                     .arg(kindText(w.kind), sensorText(p.first), clock(now));
            qCInfo(logAlarm, "trouble cleared: %s", qPrintable(text));
            emit event(tr("trouble cleared: %1").arg(text));
            emit sensorTrouble(p.first, false, now);
            if (numberApplied)
                emit trouble(text);
        }
    }
    for (auto &s : sensors) {
        if (present.count(s.first))
            continue;
        Watched &w = s.second;
        // Keeps the time of the first list without the sensor: missed at 21:03 and 21:04, it is
        // raised at 21:04 as missing since 21:03.
        if (++w.misses == 1)
            w.missingSince = now;
        // Equality, not "at least", keeps the third and later misses from raising it again.
        if (w.misses == 2) {
            w.reported = true;
            const QString text =
                QStringLiteral("Alarm panel: %1 sensor %2 missing since %3")
                    .arg(kindText(w.kind), sensorText(s.first), clock(w.missingSince));
            qCWarning(logAlarm, "trouble: %s", qPrintable(text));
            emit event(tr("trouble raised: %1").arg(text));
            emit sensorTrouble(s.first, true, w.missingSince);
            if (numberApplied)
                emit trouble(text);
        }
    }
    everListed = true;
    showSensors();
}

void TroubleReports::setSensorNames(std::function<QString(uint16_t)> nameOf)
{
    names = std::move(nameOf);
    // The line may name missing sensors, so it is rebuilt with the new names at once.
    showSensors();
}

QString TroubleReports::sensorText(uint16_t addr) const
{
    // Calling an empty std::function throws, so without a lookup the name is simply empty.
    const QString name = names ? names(addr) : QString();
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F;
    });
    // An empty name passes all_of, hence its own test.
    return name.isEmpty() || !ascii ? nodeText(addr)
                                    : QStringLiteral("%1 (%2)").arg(nodeText(addr), name);
}

std::vector<TroubleReports::Seen> TroubleReports::seen() const
{
    std::vector<Seen> all;
    for (const auto &s : sensors)
        all.push_back({s.first, s.second.kind, s.second.misses >= 2});
    return all;
}

QStringList TroubleReports::missingSensors() const
{
    QStringList missing;
    for (const auto &s : sensors)
        if (s.second.misses >= 2)
            missing << QStringLiteral("%1 %2").arg(kindText(s.second.kind), sensorText(s.first));
    return missing;
}

void TroubleReports::showSensors()
{
    // These count missing sensors too, but are shown only when none is missing.
    int presence = 0;
    int gas = 0;
    QStringList missing;
    for (const auto &s : sensors) {
        (s.second.kind == SensorKind::Gas ? gas : presence)++;
        if (s.second.misses >= 2)
            missing << tr("%1 %2 missing since %3")
                           .arg(kindText(s.second.kind), sensorText(s.first),
                                s.second.missingSince.toString(QStringLiteral("HH:mm")));
    }
    QString text;
    if (!missing.isEmpty())
        text = tr("Sensors: %1").arg(missing.join(QStringLiteral(", ")));
    else if (sensors.empty())
        text = tr("Sensors: none seen yet");
    else
        text = tr("Sensors: %1 presence, %2 gas, all present").arg(presence).arg(gas);
    // nodeList() comes here after each good fetch, so an unchanged text must not signal.
    if (text == line)
        return;
    line = text;
    emit sensorLineChanged(line);
}
