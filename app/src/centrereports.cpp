// SPDX-License-Identifier: MIT
#include "centrereports.h"

#include "jobthread.h"
#include "logging.h"

#include <QSettings>

#include <algorithm>
#include <mutex>

namespace {

// Carries events to the monitoring centre by way of an outbox in the database. owe() gives an
// event its serial and adds it to a change, written() hands the events of a commit to the link,
// and the link's answer leads to done(), which takes the serial out again. The commits made here
// are posted to the writer as jobs. resume() must come before an event can get a serial, so until
// then owe() parks events in memory. A path failure or restore becomes a history line, a trouble
// text and an event owed in its turn.
QString clockOf(const QDateTime &at, const char *format)
{
    return at.toLocalTime().toString(QLatin1String(format));
}

}  // namespace

// Serials the centre answered, waiting for the one commit that takes them out.
struct CentreReports::Done {
    // Guards serials, which done() fills and the job posted to the writer empties.
    std::mutex mutex;
    std::vector<int64_t> serials;
};

bool CentreReports::readSettings(const QSettings &s, CentreLink::Settings *link, int *testEveryMs,
                                 QString *problem)
{
    // The link's own false is passed on with its problem, which is empty when the link is off.
    if (!CentreLink::readSettings(s, link, problem))
        return false;
    bool ok = true;
    // In hours; a fraction is allowed (0.5: every 30 minutes).
    const double hours = s.value(QStringLiteral("centre/testEvery"), 24).toDouble(&ok);
    if (!ok || hours < 0 || hours > 24 * 31) {
        *problem = QStringLiteral("centre/testEvery is 0 (none) to 744 hours");
        return false;
    }
    *testEveryMs = hours > 0 ? std::max(1000, int(hours * 3600 * 1000 + 0.5)) : 0;
    return true;
}

// The store and the writer are borrowed, not owned: posted jobs use the store later, so it must
// outlive them.
CentreReports::CentreReports(CentreLink::Settings settings, int testEveryMs, PanelStore *store_,
                             JobThread *writer_, QObject *parent)
    : QObject(parent),
      store(store_),
      writer(writer_),
      centre(std::make_unique<CentreLink>(std::move(settings))),
      doneQueue(std::make_shared<Done>())
{
    connect(centre.get(), &CentreLink::acknowledged, this, &CentreReports::acknowledged);
    connect(centre.get(), &CentreLink::refused, this, &CentreReports::refused);
    connect(centre.get(), &CentreLink::pathFailedChanged, this, &CentreReports::pathChanged);
    connect(centre.get(), &CentreLink::answered, this, [this] {
        // The last run stopped while the path was down: its first answer restores it.
        if (restoreOwed && !centre->pathFailed()) {
            // Cleared first, so that one restore is owed and not one per answer.
            restoreOwed = false;
            pathChanged(false, QDateTime::currentDateTimeUtc());
        }
        showLine();
    });
    connect(centre.get(), &CentreLink::serialsReserved, this, [this](qint64 upTo) {
        PanelStore::Change change;
        change.centreReserved = upTo;
        // The job captures the store and a copy of the change, not this, so it does not depend on
        // this object's lifetime.
        PanelStore *db = store;
        writer->post([db, change] { db->commit(change, nullptr); });
    });
    // With 0 the timer's interval stays 0, which start() takes as no periodic test.
    if (testEveryMs > 0) {
        testTimer.setInterval(testEveryMs);
        connect(&testTimer, &QTimer::timeout, this,
                [this] { owe(dc09::Event::PeriodicTest, 0, QDateTime::currentMSecsSinceEpoch()); });
    }
    line = statusLine();
}

CentreReports::~CentreReports() = default;

void CentreReports::start()
{
    centre->start();
    if (testTimer.interval() > 0)
        testTimer.start();
}

void CentreReports::resume(int64_t reserved, const std::vector<PanelStore::CentreEvent> &owed)
{
    // A second call would queue the same owed events again.
    if (resumed)
        return;
    resumed = true;
    // Before the parked events take their serials below, so that these go on after the last run's.
    centre->resumeSerials(reserved);
    // In order, so the last of the two kinds decides: failed, restored, failed leaves a restore
    // owed; failed, restored does not.
    for (const PanelStore::CentreEvent &e : owed) {
        if (e.event == dc09::event_code(dc09::Event::PathFailed).name)
            restoreOwed = true;
        else if (e.event == dc09::event_code(dc09::Event::PathRestored).name)
            restoreOwed = false;
    }
    if (!owed.empty())
        qCInfo(logCentre, "%d events still owed to the centre from the last run", int(owed.size()));
    written(owed);
    if (waiting.empty())
        return;
    PanelStore::Change change;
    // The member is emptied while the loop walks its old contents; resumed is already true, so
    // owe() does not park them again.
    for (const Waiting &w : std::exchange(waiting, {}))
        owe(&change, w.event, w.number, w.atMs);
    PanelStore *db = store;
    writer->post([db, change] { db->commit(change, nullptr); });
}

void CentreReports::owe(PanelStore::Change *change, dc09::Event event, int number, int64_t atMs)
{
    // The caller's change stays as it was: a parked event reaches the database when resume()
    // commits it.
    if (!resumed) {
        waiting.push_back({event, number, atMs});
        return;
    }
    PanelStore::CentreEvent e;
    e.serial = centre->takeSerial();
    e.event = QByteArray(dc09::event_code(event).name);
    e.number = number;
    // Whole seconds, rounded down: 5999 ms gives 5.
    e.atS = atMs / 1000;
    change->centre.push_back(e);
}

void CentreReports::owe(dc09::Event event, int number, int64_t atMs)
{
    PanelStore::Change change;
    owe(&change, event, number, atMs);
    // The event was parked, so there is nothing to commit yet.
    if (change.centre.empty())
        return;
    PanelStore *db = store;
    writer->post([db, change] { db->commit(change, nullptr); });
}

void CentreReports::written(const std::vector<PanelStore::CentreEvent> &events)
{
    for (const PanelStore::CentreEvent &e : events) {
        CentreLink::Report r;
        if (!dc09::event_named(std::string_view(e.event.constData(), size_t(e.event.size())),
                               &r.event)) {
            // Written by a later version: not this run's to send.
            qCWarning(logCentre, "owed event \"%s\" unknown; left out", e.event.left(40).data());
            // Out of the outbox as if answered, so that the next start does not meet it again.
            done(e.serial);
            continue;
        }
        // With serial and time set, report() keeps them: an event sent again after a restart has
        // its old sequence number.
        r.serial = e.serial;
        r.number = e.number;
        r.timeUtc = e.atS;
        centre->report(r);
    }
}

void CentreReports::acknowledged(const CentreLink::Report &r)
{
    lastAck = QDateTime::currentDateTime();
    done(r.serial);
    showLine();
}

void CentreReports::refused(const CentreLink::Report &r)
{
    // The sequence number is padded to four digits: serial 42 shows as 0042, serial 10000 as 0001.
    const QString what =
        QStringLiteral("monitoring centre did not understand %1 (%2); not sent again")
            .arg(QLatin1String(dc09::event_code(r.event).name))
            .arg(r.sequence(), 4, 10, QLatin1Char('0'));
    emit event(what);
    emit trouble(QStringLiteral("Alarm panel: ") + what);
    // Left in the outbox, it would be sent again after a restart.
    done(r.serial);
}

void CentreReports::pathChanged(bool failed, const QDateTime &since)
{
    if (failed)
        restoreOwed = false;  // this run's own failure owes it now
    // A failure is dated from the start of the silence, not from when it was noticed; a restore is
    // dated now.
    const qint64 at = failed ? since.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    if (failed) {
        const QString text = QStringLiteral("Alarm panel: monitoring centre not reachable since %1")
                                 .arg(clockOf(since, "HH:mm:ss"));
        emit event(tr("trouble raised: %1").arg(text));
        emit trouble(text);
        // Told once the path is back, before the events that waited.
        owe(dc09::Event::PathFailed, 0, at);
    } else {
        const QString text = QStringLiteral("Alarm panel: monitoring centre reachable again at %1")
                                 .arg(clockOf(since, "HH:mm:ss"));
        emit event(tr("trouble cleared: %1").arg(text));
        emit trouble(text);
        owe(dc09::Event::PathRestored, 0, at);
    }
    showLine();
}

void CentreReports::done(int64_t serial)
{
    // The job shares the queue, which therefore outlives this object if the job runs late.
    std::shared_ptr<Done> queue = doneQueue;
    {
        const std::lock_guard<std::mutex> lock(queue->mutex);
        queue->serials.push_back(serial);
        // More than one means the job posted for the first has not swapped the list out yet: 7, 8
        // and 9 in quick succession make one commit.
        if (queue->serials.size() > 1)
            return;  // the commit queued takes this one too
    }
    PanelStore *db = store;
    writer->post([db, queue] {
        PanelStore::Change change;
        {
            const std::lock_guard<std::mutex> lock(queue->mutex);
            // The swap leaves the list empty, so the next serial posts a new job; the commit runs
            // without the lock, and done() need not wait for it.
            change.centreDone.swap(queue->serials);
        }
        QString error;
        if (!db->commit(change, &error) && db->isOpen()) {
            // Sent again after a restart, a duplicate the centre drops.
            qCWarning(logCentre, "answered events not taken out: %s", qPrintable(error));
            db->commitLater(change);
        }
    });
}

QString CentreReports::statusLine() const
{
    if (centre->pathFailed()) {
        // Before the first answer the silence counts from start().
        const QDateTime since =
            centre->lastAnswer().isValid() ? centre->lastAnswer() : centre->startedAt();
        return tr("Centre: not reachable since %1").arg(clockOf(since, "HH:mm"));
    }
    if (lastAck.isValid())
        return tr("Centre: connected, last ACK %1").arg(clockOf(lastAck, "HH:mm:ss"));
    if (centre->lastAnswer().isValid())
        return tr("Centre: connected");
    return tr("Centre: connecting");
}

void CentreReports::showLine()
{
    const QString now = statusLine();
    if (now == line)
        return;
    line = now;
    emit statusLineChanged(line);
}
