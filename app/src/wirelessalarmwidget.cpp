// SPDX-License-Identifier: MIT
#include "wirelessalarmwidget.h"

#include "alarmcap.h"
#include "alarmsms.h"
#include "daemontrust.h"
#include "gatewaylink.h"
#include "historyview.h"
#include "jobthread.h"
#include "logging.h"
#include "panelstore.h"
#include "phonenumber.h"
#include "phonestore.h"
#include "troublereports.h"
#include "ui_wirelessalarmwidget.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// One added line at the bottom of the Status group, spanning the grid's
// columns. Its text never sizes the layout (ignored width, a fixed height of
// `lines` text lines, wrapped within them), so the form's widgets stay where
// they are whatever it says; what does not fit is cut.
QLabel *addStatusLine(Ui_WirelessAlarmWidget *ui, const char *name, int row, int lines)
{
    auto *line = new QLabel(ui->groupBox_2);
    line->setObjectName(QLatin1String(name));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(lines > 1);
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line->setFixedHeight(lines * line->fontMetrics().lineSpacing());
    ui->gridLayout->addWidget(line, row, 0, 1, ui->gridLayout->columnCount());
    return line;
}

// A number as shown on one line: line breaks as visible spaces.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// A node address as the gateway shows it: four hex digits.
QString nodeText(quint16 addr)
{
    return QStringLiteral("%1").arg(addr, 4, 16, QLatin1Char('0')).toUpper();
}

// A number of seconds from the settings file, or the default.
int64_t settingMs(const QString &file, const char *key, int64_t defaultSeconds)
{
    const QSettings settings(file, QSettings::NativeFormat);
    bool ok = false;
    const qlonglong seconds = settings.value(QLatin1String(key)).toLongLong(&ok);
    return (ok && seconds > 0 ? seconds : defaultSeconds) * 1000;
}

// A positive whole number from the settings file, or the default.
int settingCount(const QString &file, const char *key, int defaultCount)
{
    const QSettings settings(file, QSettings::NativeFormat);
    bool ok = false;
    const int count = settings.value(QLatin1String(key)).toInt(&ok);
    return ok && count > 0 ? count : defaultCount;
}

// The history's last event of a run that ended cleanly.
const char StoppedEvent[] = "panel stopped";

// Made at start beside the database and removed at a clean stop (whose event a full folder
// may keep out of the history): an unexpected stop is claimed only when it is still there.
QString runningFlag(const PanelStore &store)
{
    return QFileInfo(store.fileName()).absolutePath() + QLatin1String("/alarmpanel.running");
}

// Puts the names in the file's folder on the disk: a power cut keeps what was made or removed.
void syncFolder(const QString &file)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// An empty file that is on the disk when this returns.
void makeDurably(const QString &file)
{
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
    syncFolder(file);
}

}  // namespace

// What the store thread found when it opened the database.
struct WirelessAlarmWidget::StoreStart {
    bool ok = false;
    bool unexpectedStop = false;
    int64_t lastSignOfLifeMs = 0;
    QString error;
    QString movedAside;
    std::vector<PanelStore::OutboxEntry> outbox;
    std::vector<PanelStore::Episode> episodes;
};

WirelessAlarmWidget::WirelessAlarmWidget(QWidget *parent)
    : WirelessAlarmWidget(QByteArrayLiteral("127.0.0.1"), QByteArrayLiteral("127.0.0.1"), parent)
{ }

WirelessAlarmWidget::WirelessAlarmWidget(const QByteArray &gatewayHost, const QByteArray &smsHost,
                                         QWidget *parent)
    : QWidget(parent),
      ui(new Ui_WirelessAlarmWidget),
      saftySmsSent(false),
      gasSmsSent(false),
      gatewayState(nullptr),
      smsState(nullptr),
      phoneStore(new PhoneStore),
      trust(new DaemonTrust(
          DaemonTrust::usersFromSettings(phoneStore->fileName(), DaemonTrust::Gateway),
          DaemonTrust::usersFromSettings(phoneStore->fileName(), DaemonTrust::Sms))),
      alarmExpiryMs(settingMs(phoneStore->fileName(), "outbox/alarmExpiry", 24 * 3600)),
      testExpiryMs(settingMs(phoneStore->fileName(), "outbox/testExpiry", 10 * 60)),
      store(new PanelStore(PanelStore::defaultFile(),
                           int(settingMs(phoneStore->fileName(), "history/limit", 10000) / 1000))),
      writer(new JobThread("alarm-store")),
      sms(new AlarmSms(smsHost, store.get(), writer.get())),
      gateway(new GatewayLink(gatewayHost))
{
    ui->setupUi(this);
    ui->irSensorLabel->startTwinkling(800);
    ui->currentPhoneNumber->setText(QString());
    ui->alarmPhoneEdit->setText(QString());

    // Under the pictures: whether the gateway is heard, and what became of
    // the last SMS.
    gatewayState = addStatusLine(ui, "gatewayState", 3, 1);
    smsState = addStatusLine(ui, "smsState", 4, 2);
    sensorState = addStatusLine(ui, "sensorState", 5, 1);
    // Every text the gateway line can hold fits, whatever the window's size.
    gatewayState->setMinimumWidth(
        gatewayState->fontMetrics().horizontalAdvance(tr("Gateway: not connected, retrying")) + 2);

    // The two buttons share the pictures' row, right of the presence picture: a row of their
    // own below the lines would not fit the board's 800x480 screen, and the grid would then
    // squeeze the pictures over the lines.
    testSmsButton = new QPushButton(tr("Test SMS"), ui->groupBox_2);
    testSmsButton->setObjectName(QStringLiteral("testSmsButton"));
    testSmsButton->setFocusPolicy(Qt::NoFocus);
    historyButton = new QPushButton(tr("History"), ui->groupBox_2);
    historyButton->setObjectName(QStringLiteral("historyButton"));
    historyButton->setFocusPolicy(Qt::NoFocus);
    auto *buttons = new QHBoxLayout;
    // Room for the picture at the cell's left, whatever the cell's width.
    buttons->setContentsMargins(ui->irSensorLabel->maximumWidth() + 12, 0, 0, 0);
    buttons->addWidget(testSmsButton);
    buttons->addWidget(historyButton);
    ui->gridLayout->addLayout(buttons, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    smsState->setText(sms->statusLine());
    connect(sms.get(), &AlarmSms::statusChanged, smsState, &QLabel::setText);
    connect(sms.get(), &AlarmSms::event, this, [this](const QString &what) { record(what); });

    // The database opens on its own thread; what it holds comes back here.
    PanelStore *db = store.get();
    startedMs = QDateTime::currentMSecsSinceEpoch();
    const int64_t started = startedMs;
    writer->post([this, db, started] {
        StoreStart start;
        start.ok = db->open(&start.error);
        start.movedAside = db->movedAside();
        if (start.ok) {
            start.outbox = db->outbox(nullptr);
            start.episodes = db->episodes(nullptr);
            // The last run stopped unexpectedly when it left its flag; its last
            // sign of life is its newest event, or its start (the flag's time).
            const std::vector<PanelStore::Event> last = db->events(0, 1, nullptr);
            const QString flag = runningFlag(*db);
            const QFileInfo flagged(flag);
            start.unexpectedStop = flagged.exists();
            if (start.unexpectedStop)
                start.lastSignOfLifeMs =
                    std::max<int64_t>(last.empty() ? 0 : last.back().atMs,
                                      flagged.lastModified().toMSecsSinceEpoch());
            makeDurably(flag);
            const QString what =
                start.unexpectedStop
                    ? QStringLiteral(
                          "panel started after an unexpected stop (last sign of life %1)")
                          .arg(QDateTime::fromMSecsSinceEpoch(start.lastSignOfLifeMs)
                                   .toString(Qt::ISODate))
                    : QStringLiteral("panel started");
            db->addEvent(started, what, nullptr);
        }
        // Posted under the lock that takeStoreStart takes: whatever the call allocates
        // here is ordered before the GUI thread's use of it, for every observer.
        const std::lock_guard<std::mutex> lock(storeStartMutex);
        storeStart = std::make_unique<StoreStart>(std::move(start));
        QMetaObject::invokeMethod(this, &WirelessAlarmWidget::takeStoreStart, Qt::QueuedConnection);
    });

    // The number applied before the last stop or power cut.
    const QString stored = phoneStore->load();
    if (!stored.isEmpty()) {
        const QString problem = phoneNumberProblem(stored);
        if (problem.isEmpty()) {
            ui->currentPhoneNumber->setText(stored);
            ui->alarmPhoneEdit->setText(stored);
            sms->setNumber(stored);
            qCInfo(logSms, "number %s restored from %s", qPrintable(stored),
                   qPrintable(phoneStore->fileName()));
        } else {
            qCWarning(logSms, "stored number in %s not used: %s",
                      qPrintable(phoneStore->fileName()), qPrintable(problem));
        }
    }

    connect(this, SIGNAL(gotSaftyData(bool)), this, SLOT(onGotSaftyData(bool)));
    connect(this, SIGNAL(gotGasData(bool)), this, SLOT(onGotGasData(bool)));

    // Reports, after their registration's registered(), and the levels read after it.
    connect(gateway.get(), &GatewayLink::sensorReport, this, &WirelessAlarmWidget::sensorReport);
    connect(gateway.get(), &GatewayLink::sensorLevel, this, &WirelessAlarmWidget::sensorReport);
    gatewayState->setText(gateway->stateText());
    connect(gateway.get(), &GatewayLink::stateChanged, gatewayState, &QLabel::setText);
    connect(gateway.get(), &GatewayLink::registered, this, [this](bool again) {
        record(again ? tr("gateway registration restored") : tr("gateway registered"));
    });
    connect(gateway.get(), &GatewayLink::lost, this,
            [this] { record(tr("gateway connection lost")); });
    // The history view is built at its first use: nothing of it is on the first frame.
    connect(historyButton, &QPushButton::clicked, this, [this] {
        if (!historyView)
            historyView = new HistoryView(store.get(), writer.get(), this);
        historyView->open();
    });
    connect(testSmsButton, &QPushButton::clicked, this, [this] {
        if (sms->send(AlarmSms::Test))
            record(tr("test SMS to %1").arg(ui->currentPhoneNumber->text()));
    });

    setTroubleTimes(60 * 1000, 60 * 1000);
    summaryRetry = new QTimer(this);
    summaryRetry->setInterval(10 * 1000);
    connect(summaryRetry, &QTimer::timeout, this, &WirelessAlarmWidget::sendSummaries);
    setAlarmCap(settingCount(phoneStore->fileName(), "alarms/perKindPerHour", 6), 3600 * 1000);

    // A stranger on a daemon's port got nothing; the household hears of it.
    connect(trust.get(), &DaemonTrust::impostor, this, [this](int daemon, long uid) {
        const QString what = DaemonTrust::impostorText(DaemonTrust::Daemon(daemon), uid);
        qCCritical(logAlarm, "%s", qPrintable(what));
        record(what);
        sendTrouble(QStringLiteral("Alarm panel: ") + what);
    });

    // Last: no report can arrive before the slots are connected.
    gateway->start();
}

WirelessAlarmWidget::~WirelessAlarmWidget()
{
    troubles.reset();
    // Unregisters: no report after this.
    gateway.reset();
    sms.reset();  // waits for an SMS in flight
    record(QLatin1String(StoppedEvent));
    PanelStore *db = store.get();
    writer->post([db] {
        db->close();  // its last write, off the GUI thread too
        QFile::remove(runningFlag(*db));
        syncFolder(runningFlag(*db));
    });
    writer.reset();  // writes what is still queued
    store.reset();
    trust.reset();
    delete ui;
}

void WirelessAlarmWidget::record(const QString &what)
{
    PanelStore *db = store.get();
    const int64_t at = QDateTime::currentMSecsSinceEpoch();
    writer->post([db, at, what] {
        if (db->isOpen()) {
            QString error;
            if (!db->addEvent(at, what, &error))
                qCCritical(logAlarm, "history: %s", qPrintable(error));
        }
    });
}

void WirelessAlarmWidget::commit(const PanelStore::Change &change)
{
    if (change.events.empty() && change.openEpisodes.empty() && change.closeEpisodes.empty())
        return;
    PanelStore *db = store.get();
    writer->post([db, change] {
        if (db->isOpen()) {
            QString error;
            if (!db->commit(change, &error))
                qCCritical(logAlarm, "history: %s", qPrintable(error));
        }
    });
}

void WirelessAlarmWidget::sensorReport(SensorKind kind, bool alarm, quint16 addr)
{
    if (!storeKnown) {
        heldReports.push_back({kind, alarm, addr});
        return;
    }
    reportAddr[int(kind)] = addr;
    if (kind == SensorKind::Gas)
        emit gotGasData(alarm);
    else
        emit gotSaftyData(alarm);
}

void WirelessAlarmWidget::takeStoreStart()
{
    std::unique_ptr<StoreStart> found;
    {
        const std::lock_guard<std::mutex> lock(storeStartMutex);
        found = std::move(storeStart);
    }
    if (found)
        storeOpened(*found);
}

void WirelessAlarmWidget::storeOpened(const StoreStart &start)
{
    if (!start.movedAside.isEmpty())
        qCCritical(logSms, "SMS outbox: %s was damaged; moved to %s, a new one made",
                   qPrintable(store->fileName()), qPrintable(start.movedAside));
    if (!start.ok) {
        qCCritical(logSms, "SMS outbox: not kept across a restart (%s)", qPrintable(start.error));
        sms->showOutboxProblem(start.error);
        releaseReports();
        return;
    }
    // Episodes open at the stop go on: one whose SMS was delivered, or is owed through the
    // outbox, gets none again; the others get theirs at the next alarm report or level.
    for (const PanelStore::Episode &e : start.episodes) {
        if (e.kind != int(SensorKind::Presence) && e.kind != int(SensorKind::Gas))
            continue;
        episode[e.kind] = true;
        reportAddr[e.kind] = quint16(e.addr);
        bool owed = false;
        for (const PanelStore::OutboxEntry &entry : start.outbox)
            owed = owed || entry.kind == e.kind;
        (e.kind == int(SensorKind::Gas) ? gasSmsSent : saftySmsSent) = e.delivered || owed;
    }
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const PanelStore::OutboxEntry &entry : start.outbox) {
        if (entry.kind < 0 || entry.kind >= AlarmSms::Kinds)
            continue;
        const auto kind = AlarmSms::Kind(entry.kind);
        const int64_t expiry = kind == AlarmSms::Test ? testExpiryMs : alarmExpiryMs;
        if (now - entry.raisedMs <= expiry) {
            sms->resume(entry);
            continue;
        }
        const QString raised = QDateTime::fromMSecsSinceEpoch(entry.raisedMs).toString(Qt::ISODate);
        qCWarning(logSms, "%s SMS raised at %s expired; not sent",
                  qPrintable(AlarmSms::kindName(kind)), qPrintable(raised));
        record(tr("%1 SMS raised at %2 expired").arg(AlarmSms::kindName(kind), raised));
        PanelStore *db = store.get();
        const int slot = entry.kind;
        writer->post([db, slot] { db->remove(slot, nullptr); });
    }
    if (start.unexpectedStop && !ui->currentPhoneNumber->text().isEmpty()) {
        const QString text =
            QStringLiteral(
                "Alarm panel restarted at %1 after an unexpected stop (last sign of life %2)")
                .arg(QDateTime::fromMSecsSinceEpoch(startedMs).toString(QStringLiteral("HH:mm:ss")),
                     QDateTime::fromMSecsSinceEpoch(start.lastSignOfLifeMs)
                         .toString(QStringLiteral("HH:mm:ss")));
        qCWarning(logAlarm, "trouble: %s", qPrintable(text));
        sendTrouble(text);
    }
    releaseReports();
}

void WirelessAlarmWidget::releaseReports()
{
    storeKnown = true;
    for (const Report &r : std::exchange(heldReports, {}))
        sensorReport(r.kind, r.alarm, r.addr);
}

void WirelessAlarmWidget::setTroubleTimes(int troubleAfterMs, int superviseEveryMs)
{
    troubles.reset();  // a fetch in flight ends first
    troubles = std::make_unique<TroubleReports>(gateway.get(), troubleAfterMs, superviseEveryMs);
    sensorState->setText(troubles->sensorLine());
    connect(troubles.get(), &TroubleReports::sensorLineChanged, sensorState, &QLabel::setText);
    connect(troubles.get(), &TroubleReports::trouble, this, &WirelessAlarmWidget::sendTrouble);
    connect(troubles.get(), &TroubleReports::event, this,
            [this](const QString &what) { record(what); });
    numberChanged();
}

void WirelessAlarmWidget::setAlarmCap(int perWindow, int windowMs)
{
    cap = std::make_unique<AlarmCap>(perWindow, windowMs);
    connect(cap.get(), &AlarmCap::summary, this, &WirelessAlarmWidget::alarmsHeldBack);
}

void WirelessAlarmWidget::alarmsHeldBack(SensorKind kind, int held, qint64 sinceMs)
{
    const QByteArray text = AlarmCap::summaryText(kind, held, sinceMs);
    qCWarning(logAlarm, "%s", text.constData());
    record(QString::fromLatin1(text));
    summaryOwed[int(kind)] = text;
    sendSummaries();
}

void WirelessAlarmWidget::sendSummaries()
{
    bool waiting = false;
    for (int k = 0; k < 2; ++k) {
        QByteArray &text = summaryOwed[k];
        if (text.isEmpty())
            continue;
        if (ui->currentPhoneNumber->text().isEmpty() ||
            sms->send(AlarmSms::kindOf(SensorKind(k)), text))
            text.clear();
        else
            waiting = true;
    }
    if (!waiting)
        summaryRetry->stop();
    else if (!summaryRetry->isActive())
        summaryRetry->start();
}

void WirelessAlarmWidget::numberChanged()
{
    const bool applied = !ui->currentPhoneNumber->text().isEmpty();
    testSmsButton->setEnabled(applied);
    if (troubles)
        troubles->setNumberApplied(applied);
}

void WirelessAlarmWidget::sendTrouble(const QString &text)
{
    if (ui->currentPhoneNumber->text().isEmpty())
        return;
    if (!sms->send(AlarmSms::Trouble, text.toLatin1())) {
        qCWarning(logSms, "trouble SMS \"%s\" not sent: the last trouble SMS is still pending",
                  qPrintable(text));
        record(tr("trouble SMS not sent, one still pending: %1").arg(text));
    }
}

void WirelessAlarmWidget::setSmsRetrySchedule(std::vector<int> delaysMs)
{
    sms->setRetrySchedule(std::move(delaysMs));
}

void WirelessAlarmWidget::cbNewData(void *user, uint16_t, int, int node_type, int, char *data, int)
{
    auto *window = static_cast<WirelessAlarmWidget *>(user);
    SensorKind kind;
    if (!window || !sensorKindOf(node_type, &kind))
        return;
    // The library always hands over at least one byte; 0 for a report
    // without data, which counts as all-clear.
    if (kind == SensorKind::Gas)
        emit window->gotGasData(data[0] != 0);
    else
        emit window->gotSaftyData(data[0] != 0);
}

void WirelessAlarmWidget::on_pushButton_clicked()
{
    applyNumber(ui->alarmPhoneEdit->text());
}

void WirelessAlarmWidget::applyNumber(const QString &number)
{
    const QString problem = phoneNumberProblem(number);
    if (!problem.isEmpty()) {
        // The SMS daemon's library would refuse it: keep the number that works.
        qCWarning(logSms, "number \"%s\" refused (%s); keeping \"%s\"", qPrintable(oneLine(number)),
                  qPrintable(problem), qPrintable(ui->currentPhoneNumber->text()));
        sms->showNumberRefused(oneLine(number), problem);
        record(tr("number \"%1\" refused (%2)").arg(oneLine(number), problem));
        return;
    }
    ui->currentPhoneNumber->setText(number);
    sms->setNumber(number);
    numberChanged();
    qCInfo(logSms, "number \"%s\" applied", qPrintable(number));
    record(number.isEmpty() ? tr("number cleared") : tr("number %1 applied").arg(number));
    QString error;
    if (phoneStore->store(number, &error)) {
        qCInfo(logSms, "number \"%s\" stored in %s", qPrintable(number),
               qPrintable(phoneStore->fileName()));
    } else {
        qCWarning(logSms, "number \"%s\" not stored: %s", qPrintable(number), qPrintable(error));
        sms->showNumberNotKept(error);
    }
}

void WirelessAlarmWidget::onSoftKeyClicked()
{
    auto *key = qobject_cast<QPushButton *>(sender());
    if (!key)
        return;
    if (key->text() == QLatin1String("<-"))
        ui->alarmPhoneEdit->backspace();
    else
        ui->alarmPhoneEdit->insert(key->text());
}

void WirelessAlarmWidget::onGotSaftyData(bool stat)
{
    alarmReport(SensorKind::Presence, stat);
}

void WirelessAlarmWidget::onGotGasData(bool stat)
{
    alarmReport(SensorKind::Gas, stat);
}

void WirelessAlarmWidget::alarmReport(SensorKind sensor, bool stat)
{
    const bool gas = sensor == SensorKind::Gas;
    const AlarmSms::Kind k = AlarmSms::kindOf(sensor);
    const int kind = int(sensor);
    TwinklingLabel *label = gas ? ui->gasSensorLabel : ui->irSensorLabel;
    bool &smsSent = gas ? gasSmsSent : saftySmsSent;
    const char *name = gas ? "gas" : "intrusion";
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    PanelStore::Change change;
    if (stat) {
        // An alarm is what the screen is for.
        if (historyView && historyView->isVisible())
            historyView->hide();
        if (!episode[kind]) {
            episode[kind] = true;
            qCInfo(logAlarm, "%s alarm: episode started", name);
            // Written with the episode's SMS, when one goes, in one transaction.
            change.events.emplace_back(now,
                                       tr("%1 alarm: episode started (node %2)")
                                           .arg(QLatin1String(name), nodeText(reportAddr[kind])));
            change.openEpisodes.push_back({kind, now, reportAddr[kind], false});
        }
        if (!label->isTwinkling())
            label->startTwinkling(1000);
        const QString phone = ui->currentPhoneNumber->text();
        if (phone.isEmpty()) {
            commit(change);
            return;
        }
        if (smsSent) {
            commit(change);
            // An SMS of this episode the daemon has not confirmed goes again now.
            sms->retryNow(k);
            return;
        }
        smsSent = true;
        if (sms->busy(k)) {
            commit(change);
            // The last episode's SMS is still on its way: no second one.
            sms->retryNow(k);
            return;
        }
        if (!cap->take(sensor, now)) {
            // A flood: the summary at the end of the hour counts this one.
            qCWarning(logAlarm, "%s alarm SMS held back: %d went out this hour", name,
                      cap->perWindow());
            change.events.emplace_back(now, tr("%1 alarm SMS held back (at most %2 an hour)")
                                                .arg(QLatin1String(name))
                                                .arg(cap->perWindow()));
            commit(change);
            return;
        }
        qDebug("the alarm send string is %s", AlarmSms::text(k).constData());
        sms->send(k, std::move(change));
    } else {
        if (label->isTwinkling())
            label->stopTwinkling();
        smsSent = false;
        if (episode[kind]) {
            episode[kind] = false;
            qCInfo(logAlarm, "%s all-clear: episode ended", name);
            change.events.emplace_back(now,
                                       tr("%1 all-clear: episode ended (node %2)")
                                           .arg(QLatin1String(name), nodeText(reportAddr[kind])));
            change.closeEpisodes.push_back(kind);
            commit(change);
        }
    }
}
