// SPDX-License-Identifier: MIT
#include "tagreaderlink.h"

#include "logging.h"

#include <QFile>
#include <QTimer>

#include <tagreader/rfid_125K.h>
#include <tagreader/rfid_scan_gun.h>

#include <atomic>
#include <utility>

namespace {

// The entry points of one streaming driver.
struct Driver {
    int (*setDevice)(const char *path);
    int (*registerReader)(rfid_read_cb callback, uint32_t value);
    int (*running)(void);
    int (*unregister)(void);
};

const Driver Rfid125k = {crfid_125K_set_device, crfid_125K_register, crfid_125K_running,
                         crfid_125K_unregister};
const Driver ScanGun = {crfid_scan_gun_set_device, crfid_scan_gun_register, crfid_scan_gun_running,
                        crfid_scan_gun_unregister};

// The link whose registration is current, for the callback: set before a registration and
// cleared after its unregister (which waits for a callback still running), both on the link's
// thread, so the callback never meets a link that is gone.
std::atomic<TagReaderLink *> current{nullptr};
// A scan gun's line without its end is taken after this pause.
constexpr int LineQuietMs = 100;

}  // namespace

const char *TagReaderLink::kindWord(Kind k)
{
    return k == Kind::ScanGun ? "scan-gun" : "125k";
}

TagReaderLink::TagReaderLink(Kind kind_, const QByteArray &device_, std::function<int64_t()> clock_,
                             QObject *parent)
    : QObject(parent), kind(kind_), device(device_), clock(std::move(clock_))
{
    reopenTimer = new QTimer(this);
    reopenTimer->setSingleShot(true);
    reopenTimer->setInterval(ReopenMs);
    connect(reopenTimer, &QTimer::timeout, this, &TagReaderLink::open);
    checkTimer = new QTimer(this);
    checkTimer->setInterval(CheckMs);
    connect(checkTimer, &QTimer::timeout, this, &TagReaderLink::check);
    settleTimer = new QTimer(this);
    settleTimer->setSingleShot(true);
    settleTimer->setInterval(SettleMs);
    connect(settleTimer, &QTimer::timeout, this, &TagReaderLink::settled);
    lineTimer = new QTimer(this);
    lineTimer->setSingleShot(true);
    lineTimer->setInterval(LineQuietMs);
    connect(lineTimer, &QTimer::timeout, this, [this] {
        if (!pendingLine.isEmpty())
            take(std::exchange(pendingLine, QByteArray()));
    });
    status = tr("Tag reader: opening");
}

TagReaderLink::~TagReaderLink()
{
    close();
}

void TagReaderLink::setReopenMs(int ms)
{
    reopenTimer->setInterval(ms);
}

void TagReaderLink::start()
{
    if (health == Health::Closed && !reopenTimer->isActive())
        open();
}

void TagReaderLink::callback(const char *text, uint32_t run)
{
    // The driver's monitor thread: copy the text (it lives only during the call) and hand it
    // over; nothing here waits for the GUI thread.
    TagReaderLink *link = current.load(std::memory_order_acquire);
    if (link == nullptr || text == nullptr)
        return;
    if (link->waiting.fetch_add(1) >= MaxWaiting) {
        link->waiting.fetch_sub(1);
        return;
    }
    const QByteArray copy(text);
    QMetaObject::invokeMethod(
        link,
        [link, copy, run] {
            link->waiting.fetch_sub(1);
            link->text(copy, run);
        },
        Qt::QueuedConnection);
}

void TagReaderLink::open()
{
    const Driver &driver = kind == Kind::ScanGun ? ScanGun : Rfid125k;
    presence.reset();
    held.clear();
    pendingLine.clear();
    ++generation;
    // A device that is not there is not handed to the driver, which would say so on standard
    // output at every try.
    if (!QFile::exists(QFile::decodeName(device)) || driver.setDevice(device.constData()) != 0) {
        trouble(Health::NotOpen);
        return;
    }
    current.store(this, std::memory_order_release);
    // Opens the device and starts the monitor; a device that does not open leaves no monitor.
    driver.registerReader(&TagReaderLink::callback, generation);
    if (driver.running() != 1) {
        close();
        trouble(Health::NotOpen);
        return;
    }
    health = Health::Reading;
    checkTimer->start();
    const QString path = QString::fromLocal8Bit(device);
    if (recorded != Health::Closed) {
        recorded = Health::Closed;
        qCInfo(logAlarm, "tag reader %s reading again", qPrintable(path));
        emit event(tr("tag reader %1 reading again").arg(path));
    } else {
        qCInfo(logAlarm, "tag reader %s (%s) reading", qPrintable(path), kindWord(kind));
    }
    show(tr("Tag reader: reading"));
}

void TagReaderLink::close()
{
    checkTimer->stop();
    settleTimer->stop();
    lineTimer->stop();
    held.clear();
    if (health == Health::Reading)
        health = Health::Closed;
    if (current.load() != this)
        return;
    const Driver &driver = kind == Kind::ScanGun ? ScanGun : Rfid125k;
    // Here, on the GUI thread: it waits for a callback still running, which never waits for
    // this thread.
    driver.unregister();
    current.store(nullptr, std::memory_order_release);
}

void TagReaderLink::check()
{
    const Driver &driver = kind == Kind::ScanGun ? ScanGun : Rfid125k;
    if (health == Health::Reading && driver.running() != 1) {
        close();
        trouble(Health::HungUp);
    }
}

void TagReaderLink::trouble(Health why)
{
    health = why;
    const QString path = QString::fromLocal8Bit(device);
    QString line;
    QString what;
    switch (why) {
    case Health::NotOpen:
        line = tr("Tag reader: absent, retrying");
        what = tr("tag reader %1 does not open").arg(path);
        break;
    case Health::HungUp:
        line = tr("Tag reader: hung up, retrying");
        what = tr("tag reader %1 hung up").arg(path);
        break;
    case Health::Babbling:
    case Health::Closed:
    case Health::Reading:
        line = tr("Tag reader: garbage, retrying");
        what = tr("tag reader %1 sends garbage: closed").arg(path);
        break;
    }
    // One event per stretch of trouble, whatever it turns into meanwhile.
    if (recorded == Health::Closed) {
        recorded = why;
        qCWarning(logAlarm, "%s", qPrintable(what));
        emit event(what);
    }
    show(line);
    reopenTimer->start();
}

void TagReaderLink::show(const QString &line)
{
    if (line == status)
        return;
    status = line;
    emit lineChanged(status);
}

void TagReaderLink::text(const QByteArray &got, uint32_t run)
{
    if (run != generation || health != Health::Reading)
        return;
    if (kind == Kind::Rfid125k) {
        take(got);
        return;
    }
    for (const QByteArray &line : TagPresence::lines(&pendingLine, got)) {
        take(line);
        if (health != Health::Reading)
            return;
    }
    if (pendingLine.isEmpty())
        lineTimer->stop();
    else
        lineTimer->start();
}

void TagReaderLink::take(const QByteArray &got)
{
    ++taken;
    QByteArray tag;
    switch (presence.take(got, clock(), &tag)) {
    case TagPresence::Verdict::Repeat:
        return;
    case TagPresence::Verdict::Presented:
        if (!held.isEmpty()) {
            // Two identifiers at once: noise, or two cards in the field. Neither counts.
            qCInfo(logAlarm, "tag reader: two tags at once; neither taken");
            held.clear();
            settleTimer->stop();
            return;
        }
        held = tag;
        settleTimer->start();
        return;
    case TagPresence::Verdict::Garbage:
        qCInfo(logAlarm, "tag reader: a text that is no tag id; ignored");
        held.clear();
        settleTimer->stop();
        return;
    case TagPresence::Verdict::Babbling:
        close();
        trouble(Health::Babbling);
        return;
    }
}

void TagReaderLink::settled()
{
    if (!held.isEmpty() && health == Health::Reading)
        emit presented(std::exchange(held, QByteArray()));
}
