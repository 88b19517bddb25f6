// SPDX-License-Identifier: MIT
#include "panelcore.h"

#include "alarmcap.h"
#include "alarmsms.h"
#include "centrereports.h"
#include "daemontrust.h"
#include "gatewaylink.h"
#include "jobthread.h"
#include "logging.h"
#include "mqttpanel.h"
#include "phonenumber.h"
#include "phonestore.h"
#include "smscommands.h"
#include "tagdoor.h"
#include "troublereports.h"
#include "usercode.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// A node address as the gateway shows it: four hex digits.
QString nodeText(quint16 addr)
{
    // Pads to four digits with leading zeros and upper-cases the letters, so address 4 gives
    // "0004" and 26 gives "001A". Other methods compare a sensor's name with this text to tell
    // whether it has a configured name, so both have to come from here.
    return QStringLiteral("%1").arg(addr, 4, 16, QLatin1Char('0')).toUpper();
}

// A number of seconds from the settings file, or the default.
int64_t settingMs(const QSettings &settings, const char *key, int64_t defaultSeconds)
{
    // A missing key, text that is no number, zero and a negative number all give the default. The
    // default is in seconds as well: 24 * 3600 comes back as 86400000 ms.
    bool ok = false;
    const qlonglong seconds = settings.value(QLatin1String(key)).toLongLong(&ok);
    return (ok && seconds > 0 ? seconds : defaultSeconds) * 1000;
}

// A delay in seconds from 0 to 300, or the default.
int64_t delayMs(const QSettings &settings, const char *key)
{
    // Unlike settingMs, zero counts as a valid setting here and means no delay. A missing key, -1
    // or 301 falls back to 30 seconds, returned as 30000 ms.
    bool ok = false;
    const int seconds = settings.value(QLatin1String(key)).toInt(&ok);
    return (ok && seconds >= 0 && seconds <= 300 ? seconds : 30) * 1000;
}

// A positive whole number from the settings file, or the default.
int settingCount(const QSettings &settings, const char *key, int defaultCount)
{
    bool ok = false;
    const int count = settings.value(QLatin1String(key)).toInt(&ok);
    return ok && count > 0 ? count : defaultCount;
}

QString clockText(int64_t ms, const char *format = "HH:mm:ss")
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QLatin1String(format));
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
    // O_DIRECTORY makes the open fail when the path is no folder. A failed open is passed over
    // silently, so callers cannot learn from this function whether the sync took place.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// An empty file that is on the disk when this returns.
void makeDurably(const QString &file)
{
    // Without O_TRUNC or O_EXCL an existing file is simply opened as it is. The file is synced
    // first and its folder after it, because syncing a file alone does not put its name in the
    // folder on the disk.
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
struct PanelCore::StoreStart {
    // Set from the result of opening the database. When it stays false, the fields read from the
    // database keep the defaults given here and storeOpened returns before it uses them.
    bool ok = false;
    bool unexpectedStop = false;
    // Filled in only together with unexpectedStop, otherwise 0.
    int64_t lastSignOfLifeMs = 0;
    QString error;
    // Not empty when a damaged database was moved away and a new one made in its place.
    QString movedAside;
    std::vector<PanelStore::OutboxEntry> outbox;
    std::vector<PanelStore::Episode> episodes;
    std::vector<QString> recipients;
    bool users = false;
    // Tells whether arming below holds a row from the database. Without one, adoptUsers gets a
    // null pointer and starts from armed away.
    bool armingStored = false;
    PanelStore::Arming arming;
    std::vector<PanelStore::CentreEvent> centreOwed;
    int64_t centreReserved = 0;
};

// These words are written to the history and to the stored arming row, so changing one also
// changes what later runs read back. The switch has no default label, which lets the compiler warn
// when a new Via is not handled; the last case breaks out to the final return so that every path
// returns a word.
const char *PanelCore::viaWord(Via via)
{
    switch (via) {
    case Via::Keypad:
        return "keypad";
    case Via::Cli:
        return "cli";
    case Via::Sms:
        return "sms";
    case Via::Tag:
        return "tag";
    case Via::Mqtt:
        return "mqtt";
    case Via::Centre:
        break;
    }
    return "centre";
}

const char *PanelCore::outcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::WrongCode:
        return "wrong code";
    case Outcome::Locked:
        return "locked";
    case Outcome::NotAllowed:
        return "not allowed";
    case Outcome::CodeNeeded:
        return "code needed";
    case Outcome::NoUsers:
        break;
    }
    return "no users";
}

// Members are initialised in the order of their declaration, not of this list. The trust
// initialiser already asks phoneStore for its file name, so phoneStore has to be declared ahead of
// trust.
PanelCore::PanelCore(const QByteArray &gatewayHost, const QByteArray &smsHost, QObject *parent)
    : QObject(parent),
      clock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      phoneStore(new PhoneStore),
      trust(new DaemonTrust(
          DaemonTrust::usersFromSettings(phoneStore->fileName(), DaemonTrust::Gateway),
          DaemonTrust::usersFromSettings(phoneStore->fileName(), DaemonTrust::Sms))),
      storeThread(new JobThread("alarm-store")),
      checker(new JobThread("code-check"))
{
    // Comes before the rest of the body because historyLimit goes into the store's constructor,
    // centreConfigured decides on makeCentre, and alarmsPerHour goes into the alarm cap.
    readSettings();
    db = std::make_unique<PanelStore>(PanelStore::defaultFile(), historyLimit);
    sms = std::make_unique<AlarmSms>(smsHost, db.get(), storeThread.get());
    gateway = std::make_unique<GatewayLink>(gatewayHost);
    connect(sms.get(), &AlarmSms::statusChanged, this, &PanelCore::smsLineChanged);
    connect(sms.get(), &AlarmSms::event, this, [this](const QString &what) { record(what); });
    tagDoor = std::make_unique<TagDoor>(this, phoneStore->fileName(), [this] { return now(); });
    // Has to happen before openStore: that method looks at whether centre exists to decide between
    // loading the events still owed to it and clearing them from the database.
    if (centreConfigured)
        makeCentre();
    connect(tagDoor.get(), &TagDoor::event, this, [this](const QString &what) { record(what); });

    // One single-shot timer serves both the exit and the entry delay, since the rules report one
    // deadline at a time. armTimers restarts it whenever the state changes.
    delayTimer = new QTimer(this);
    delayTimer->setSingleShot(true);
    connect(delayTimer, &QTimer::timeout, this, &PanelCore::checkDeadlines);
    countdownTimer = new QTimer(this);
    countdownTimer->setInterval(1000);
    connect(countdownTimer, &QTimer::timeout, this,
            [this] { emit countdownChanged(countdownSeconds()); });

    // Returns at once. The result comes back through a queued call, so storeOpened runs from the
    // event loop after this constructor has finished, when the stored number, the trouble reports
    // and the alarm cap are in place.
    openStore();

    // The number applied before the last stop or power cut.
    const QString stored = phoneStore->load();
    // The stored number is checked again before use, since the file may hold one that the check
    // refuses. In that case applied stays empty and the panel sends no alarm SMS until a number is
    // applied.
    if (!stored.isEmpty()) {
        const QString problem = phoneNumberProblem(stored);
        if (problem.isEmpty()) {
            applied = stored;
            sms->setNumber(stored);
            qCInfo(logSms, "number %s restored from %s", qPrintable(stored),
                   qPrintable(phoneStore->fileName()));
        } else {
            qCWarning(logSms, "stored number in %s not used: %s",
                      qPrintable(phoneStore->fileName()), qPrintable(problem));
        }
    }

    connectGateway();
    // Comes after gateway, applied and centre have their values, because setTroubleTimes hands all
    // three on to the new TroubleReports object.
    setTroubleTimes(60 * 1000, 60 * 1000);
    summaryRetry = new QTimer(this);
    summaryRetry->setInterval(10 * 1000);
    connect(summaryRetry, &QTimer::timeout, this, &PanelCore::sendSummaries);
    // The limit applies per sensor kind over a window of one hour, 3600 * 1000 ms. With the
    // default of 6, a seventh alarm SMS of the same kind within the window is held back.
    setAlarmCap(alarmsPerHour, 3600 * 1000);
    connectTrust();
    commands = std::make_unique<SmsCommands>(this, smsHost);
}

// The order of these steps matters. The sources of new events go first, then the last writes are
// queued, then the store's thread is drained, and the database object is deleted after that,
// because queued jobs hold a plain pointer to it.
PanelCore::~PanelCore()
{
    mqtt.reset();  // offline, before anything it reads goes
    centre.reset();  // what it still owes is in the database
    tagDoor.reset();  // closes the reader: no presentation after this
    troubles.reset();
    // Unregisters: no report after this.
    gateway.reset();
    sms.reset();  // waits for an SMS in flight
    // A code check reads the users from the database on its own thread, so it has to be over
    // before the job below closes the store.
    checker.reset();  // a code check in flight ends first
    record(QLatin1String(StoppedEvent));
    PanelStore *store = db.get();
    // Posted after the stop event, so that event is written before the store closes. The flag is
    // removed last: a power cut before that point leaves it behind, and the next start counts as
    // following an unexpected stop.
    storeThread->post([store] {
        store->close();  // its last write, off the GUI thread too
        QFile::remove(runningFlag(*store));
        syncFolder(runningFlag(*store));
    });
    // The other members are still alive while the thread drains, so a job that calls runHere can
    // still take jobsMutex. The call it queues is dropped together with this object.
    storeThread.reset();  // writes what is still queued
    commands.reset();  // after the store's thread, whose jobs may still reach it
    db.reset();
    trust.reset();
}

// Reads everything the constructor needs from the same file that holds the phone number. Bad
// values are replaced by defaults or left out with a warning, so a wrong line in the file does not
// keep the panel from starting.
void PanelCore::readSettings()
{
    QSettings settings(phoneStore->fileName(), QSettings::NativeFormat);
    mqttConfigured = !settings.value(QStringLiteral("mqtt/host")).toString().trimmed().isEmpty();
    centreConfigured =
        !settings.value(QStringLiteral("centre/host")).toString().trimmed().isEmpty();
    historyLimit = settingCount(settings, "history/limit", 10000);
    alarmsPerHour = settingCount(settings, "alarms/perKindPerHour", 6);
    alarmExpiryMs = settingMs(settings, "outbox/alarmExpiry", 24 * 3600);
    testExpiryMs = settingMs(settings, "outbox/testExpiry", 10 * 60);
    ArmingRules::Settings arming;
    arming.exitDelayMs = delayMs(settings, "arming/exitDelay");
    arming.entryDelayMs = delayMs(settings, "arming/entryDelay");
    // A list ("0004, 0005") or one address.
    for (const QString &word :
         settings.value(QStringLiteral("arming/homeSensors")).toStringList()) {
        // Addresses are read as hexadecimal: "0010" is node 16. "12345" is above 0xFFFF and is
        // left out with a warning, while an empty entry, as after a trailing comma, is skipped
        // without one.
        bool ok = false;
        const uint addr = word.trimmed().toUInt(&ok, 16);
        if (ok && addr <= 0xFFFF)
            arming.homeSensors.insert(uint16_t(addr));
        else if (!word.trimmed().isEmpty())
            qCWarning(logAlarm, "arming/homeSensors: \"%s\" is no node address; left out",
                      qPrintable(word.left(20)));
    }
    // The rules are rebuilt with the new delays and home sensors while the present arming state is
    // carried over.
    rules = ArmingRules(arming, rules.state());
    // Sensor names: sensors/0004/name=Kitchen.
    names.clear();
    zones.clear();
    settings.beginGroup(QStringLiteral("sensors"));
    for (const QString &addrText : settings.childGroups()) {
        bool ok = false;
        const uint addr = addrText.toUInt(&ok, 16);
        // simplified() turns line breaks and runs of blanks into single spaces, so a name stays on
        // one line in the log, the history and the banner. It is cut to 32 characters below.
        const QString name =
            settings.value(addrText + QLatin1String("/name")).toString().simplified();
        if (ok && addr <= 0xFFFF && !name.isEmpty())
            names.emplace_back(quint16(addr), name.left(32));
        // The zone a monitoring centre knows the sensor by (1-999).
        bool numeric = false;
        // A sensor without a zone key is skipped silently and gets its number from zoneOf. The
        // warning appears when the key is there but the zone or the address cannot be used, such
        // as zone=0 or zone=1000.
        const int zone = settings.value(addrText + QLatin1String("/zone")).toInt(&numeric);
        if (ok && addr <= 0xFFFF && numeric && zone >= 1 && zone <= 999)
            zones.emplace_back(quint16(addr), zone);
        else if (settings.contains(addrText + QLatin1String("/zone")))
            qCWarning(logCentre, "sensors/%s/zone is 1 to 999; left out",
                      qPrintable(addrText.left(8)));
    }
}

// Sensors without a configured zone use their address as a decimal number, capped at the highest
// zone. Node 0004 gives 4, node 0010 gives 16, and node 0400, which is 1024, gives 999, as does
// every address from 03E7 up.
int PanelCore::zoneOf(quint16 addr) const
{
    for (const auto &z : zones)
        if (z.first == addr)
            return z.second;
    return std::min<int>(addr, 999);
}

// Falls back to the node's hex text, so the result is not empty. A caller that must know whether a
// name was configured compares the result with nodeText, as alarmReport does.
QString PanelCore::sensorName(quint16 addr) const
{
    for (const auto &n : names)
        if (n.first == addr)
            return n.second;
    return nodeText(addr);
}

void PanelCore::connectGateway()
{
    // Reports, after their registration's registered(), and the levels read after it.
    connect(gateway.get(), &GatewayLink::sensorReport, this, &PanelCore::sensorReport);
    // A level read after registration takes the same path as a report. A sensor still in alarm
    // thus opens an episode if none is open, and one that is quiet again ends an episode left
    // open, even if the change itself was not reported.
    connect(gateway.get(), &GatewayLink::sensorLevel, this, &PanelCore::sensorReport);
    connect(gateway.get(), &GatewayLink::stateChanged, this, &PanelCore::gatewayLineChanged);
    connect(gateway.get(), &GatewayLink::registered, this, [this](bool again) {
        record(again ? tr("gateway registration restored") : tr("gateway registered"));
    });
    connect(gateway.get(), &GatewayLink::lost, this,
            [this] { record(tr("gateway connection lost")); });
}

void PanelCore::connectTrust()
{
    // A stranger on a daemon's port got nothing; the household hears of it.
    connect(trust.get(), &DaemonTrust::impostor, this, [this](int daemon, long uid) {
        // The signal carries the daemon as a plain int, so it is cast back to the enum here. The
        // event is recorded before the SMS is tried, because sendTrouble does nothing without a
        // number.
        const QString what = DaemonTrust::impostorText(DaemonTrust::Daemon(daemon), uid);
        qCCritical(logAlarm, "%s", qPrintable(what));
        record(what);
        sendTrouble(QStringLiteral("Alarm panel: ") + what);
    });
}

void PanelCore::start()
{
    gateway->start();
    tagDoor->start();
    if (mqttConfigured)
        startMqtt();
    // centre is null when no centre is configured or its settings were refused.
    if (centre)
        centre->start();
}

void PanelCore::makeCentre()
{
    QSettings settings(phoneStore->fileName(), QSettings::NativeFormat);
    CentreLink::Settings link;
    int testEveryMs = 0;
    QString problem;
    // On bad settings centre stays null. The helpers that owe it events test for that, so the
    // panel works on without a centre, and openStore then clears the events still stored for it.
    if (!CentreReports::readSettings(settings, &link, &testEveryMs, &problem)) {
        qCWarning(logCentre, "monitoring centre off: %s", qPrintable(problem));
        return;
    }
    // The centre shares the panel's database and store thread, which is what lets its events be
    // written in the same transaction as the state change or alarm they belong to.
    centre =
        std::make_unique<CentreReports>(std::move(link), testEveryMs, db.get(), storeThread.get());
    connect(centre.get(), &CentreReports::statusLineChanged, this, &PanelCore::centreLineChanged);
    connect(centre.get(), &CentreReports::event, this,
            [this](const QString &what) { record(what); });
    connect(centre.get(), &CentreReports::trouble, this, &PanelCore::sendTrouble);
    // The events of every commit, this thread's or the SMS outbox's, go once written.
    db->setCentreWritten([this](const std::vector<PanelStore::CentreEvent> &events) {
        // The callback may arrive on another thread, so it hands the events over to the panel's
        // thread, where centre is used. They are captured by copy because the reference ends with
        // the callback.
        runHere([this, events] {
            if (centre)
                centre->written(events);
        });
    });
}

QString PanelCore::centreLine() const
{
    return centre ? centre->statusLine() : QString();
}

// Adds the event to a change that is still to be committed, so the event and what caused it reach
// the disk together or not at all. The number is a zone or a user depending on the event, and 0
// where neither applies.
void PanelCore::oweCentre(PanelStore::Change *change, dc09::Event event, int number)
{
    if (centre)
        centre->owe(change, event, number, now());
}

// For events that belong to no change the caller is about to commit, such as a manual test.
void PanelCore::oweCentre(dc09::Event event, int number)
{
    if (centre)
        centre->owe(event, number, now());
}

// centreAlarmOpen lets one alarm per episode through, so this may be called on each repeated
// report. The caller has to commit the change afterwards.
void PanelCore::centreAlarm(SensorKind kind, PanelStore::Change *change)
{
    const int k = int(kind);
    if (!centre || centreAlarmOpen[k])
        return;
    centreAlarmOpen[k] = true;
    // The zone is kept for the restore, because reportAddr moves on with later reports. If node
    // 0004 raises the alarm and node 0005 reports during the same episode, the restore still names
    // the zone of node 0004.
    centreZone[k] = zoneOf(reportAddr[k]);
    oweCentre(change, kind == SensorKind::Gas ? dc09::Event::GasAlarm : dc09::Event::PresenceAlarm,
              centreZone[k]);
    // An episode that ended before its alarm (during the entry delay) is restored at once.
    if (!episode[k])
        centreRestore(kind, change);
}

// Does nothing unless an alarm was reported. An episode that the rules ignored, for instance while
// disarmed, therefore ends without sending the centre a restore that has no alarm.
void PanelCore::centreRestore(SensorKind kind, PanelStore::Change *change)
{
    const int k = int(kind);
    if (!centre || !centreAlarmOpen[k])
        return;
    centreAlarmOpen[k] = false;
    oweCentre(change,
              kind == SensorKind::Gas ? dc09::Event::GasRestore : dc09::Event::PresenceRestore,
              centreZone[k]);
}

void PanelCore::startMqtt()
{
    QSettings settings(phoneStore->fileName(), QSettings::NativeFormat);
    MqttLink::Settings link;
    QString id;
    QString problem;
    if (!MqttPanel::readSettings(settings, &link, &id, &problem)) {
        qCWarning(logMqtt, "MQTT off: %s", qPrintable(problem));
        return;
    }
    // The address text and the TLS flag are taken now because link is moved into the MqttPanel
    // below and cannot be relied on for the log line after that.
    const QString where = QStringLiteral("%1:%2").arg(link.host).arg(link.port);
    const bool tls = !link.caFile.isEmpty();
    mqtt = std::make_unique<MqttPanel>(this, std::move(link), id);
    connect(mqtt.get(), &MqttPanel::statusLineChanged, this, &PanelCore::mqttLineChanged);
    // A failed start drops the object again, after which mqttLine returns an empty text just as it
    // does when MQTT is not configured.
    if (!mqtt->start(&problem)) {
        qCWarning(logMqtt, "MQTT off: %s", qPrintable(problem));
        mqtt.reset();
        return;
    }
    qCInfo(logMqtt, "publishing to %s under alarmpanel/%s/%s", qPrintable(where), qPrintable(id),
           tls ? "" : " (no TLS: codes cross in the clear)");
}

QString PanelCore::mqttLine() const
{
    return mqtt ? mqtt->statusLine() : QString();
}

QString PanelCore::gatewayLine() const
{
    return gateway->stateText();
}

bool PanelCore::gatewayConnected() const
{
    return gateway->connected();
}

std::vector<PanelCore::SeenSensor> PanelCore::sensors() const
{
    // The third field means present, so the missing flag of the trouble reports is inverted.
    std::vector<SeenSensor> seen;
    for (const TroubleReports::Seen &s : troubles->seen())
        seen.push_back({s.addr, s.kind, !s.missing});
    return seen;
}

QString PanelCore::smsLine() const
{
    return sms->statusLine();
}

QString PanelCore::sensorLine() const
{
    return troubles->sensorLine();
}

// Passes a job from any thread to the panel's thread. Jobs run in the order they were queued,
// which the store's callbacks count on.
void PanelCore::runHere(std::function<void()> job)
{
    // Queued under the lock that takeJobs takes: whatever the job holds is ordered before
    // this thread's use of it, for every observer.
    const std::lock_guard<std::mutex> guard(jobsMutex);
    jobs.push_back(std::move(job));
    // Each job queues its own call, but the first takeJobs to run empties the whole list. With
    // three jobs waiting it runs all three, and the two later calls find nothing to do.
    QMetaObject::invokeMethod(this, &PanelCore::takeJobs, Qt::QueuedConnection);
}

void PanelCore::takeJobs()
{
    // The list is swapped out under the lock and run without it. A job may itself call runHere,
    // which would deadlock on the held mutex; what it adds is run by a later call.
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard<std::mutex> guard(jobsMutex);
        due.swap(jobs);
    }
    for (const auto &job : due)
        job();
}

void PanelCore::openStore()
{
    // The database opens on its own thread; what it holds comes back here.
    PanelStore *store = db.get();
    startedMs = now();
    // The job works on copies of the start time and the two flags, so the store's thread does not
    // read members that belong to the panel's thread.
    const int64_t started = startedMs;
    const bool mqttOff = !mqttConfigured;
    const bool centreOn = centre != nullptr;
    storeThread->post([this, store, started, mqttOff, centreOn] {
        // Shared ownership keeps the result alive from this job to the one on the panel's thread.
        // The store's thread no longer writes to it once runHere has queued it.
        auto start = std::make_shared<StoreStart>();
        start->ok = store->open(&start->error);
        start->movedAside = store->movedAside();
        // Nothing is owed to a broker that is no longer configured.
        if (start->ok && mqttOff)
            store->setMqttOutbox(false, nullptr);
        // Nor to a centre.
        if (start->ok && !centreOn)
            store->clearCentreOutbox(nullptr);
        else if (start->ok)
            start->centreOwed = store->centreOwed(&start->centreReserved, nullptr);
        // Everything is read in this one job, ahead of any write posted later. The panel thus gets
        // a single picture of the database as the last run left it.
        if (start->ok) {
            start->outbox = store->outbox(nullptr);
            start->episodes = store->episodes(nullptr);
            start->recipients = store->smsRecipients(nullptr);
            start->users = !store->users(nullptr).empty();
            start->armingStored = store->arming(&start->arming, nullptr);
            // The last run stopped unexpectedly when it left its flag; its last
            // sign of life is its newest event, or its start (the flag's time).
            const std::vector<PanelStore::Event> last = store->events(0, 1, nullptr);
            // Two orders matter here: the newest event is read before this run's "panel started"
            // is added, and the flag is tested before makeDurably creates it. Otherwise each start
            // would look like one after an unexpected stop. With the newest event at 10:00 and a
            // flag made at 09:00, the last sign of life is 10:00; with an empty history it is
            // 09:00.
            const QString flag = runningFlag(*store);
            const QFileInfo flagged(flag);
            start->unexpectedStop = flagged.exists();
            if (start->unexpectedStop)
                start->lastSignOfLifeMs =
                    std::max<int64_t>(last.empty() ? 0 : last.back().atMs,
                                      flagged.lastModified().toMSecsSinceEpoch());
            makeDurably(flag);
            const QString what =
                start->unexpectedStop
                    ? QStringLiteral(
                          "panel started after an unexpected stop (last sign of life %1)")
                          .arg(QDateTime::fromMSecsSinceEpoch(start->lastSignOfLifeMs)
                                   .toString(Qt::ISODate))
                    : QStringLiteral("panel started");
            store->addEvent(started, what, nullptr);
        }
        // Runs after a failed open too, because storeOpened also lets go of the sensor reports
        // held so far.
        runHere([this, start] { storeOpened(*start); });
    });
}

// Restores the panel from what the store's thread read. The order is deliberate: users and arming
// state, then the open episodes, then the outbox, and the held sensor reports last, so that these
// meet the restored state.
void PanelCore::storeOpened(const StoreStart &start)
{
    if (!start.movedAside.isEmpty())
        qCCritical(logSms, "SMS outbox: %s was damaged; moved to %s, a new one made",
                   qPrintable(db->fileName()), qPrintable(start.movedAside));
    // The centre takes back its stored events before the restart event below is added to them.
    if (centre)
        centre->resume(start.centreReserved, start.centreOwed);
    if (start.unexpectedStop)
        oweCentre(dc09::Event::UnexpectedRestart, 0);
    if (!start.ok) {
        qCCritical(logSms, "SMS outbox: not kept across a restart (%s)", qPrintable(start.error));
        sms->showOutboxProblem(start.error);
        // Without a database the panel goes on from memory. The held reports have to be let go
        // here as well, or no sensor report would ever be handled.
        releaseReports();
        return;
    }
    // Has to come before the loop over the episodes, which uses usersExist and the restored arming
    // state to decide whether a presence alarm had already gone to the centre.
    if (start.users)
        adoptUsers(true, start.armingStored ? &start.arming : nullptr);
    sms->setRecipients(start.recipients);
    // Episodes open at the stop go on: one whose SMS was delivered, or is owed through the
    // outbox, gets none again; the others get theirs at the next alarm report or level.
    for (const PanelStore::Episode &e : start.episodes) {
        // The kind comes from the database and is used as an array index below, so anything but
        // the two known kinds is skipped.
        if (e.kind != int(SensorKind::Presence) && e.kind != int(SensorKind::Gas))
            continue;
        episode[e.kind] = true;
        reportAddr[e.kind] = quint16(e.addr);
        bool owed = false;
        for (const PanelStore::OutboxEntry &entry : start.outbox)
            owed = owed || AlarmSms::baseKind(entry.kind) == e.kind;
        // With this set, further alarm reports of the episode at most retry the pending SMS. An
        // episode with neither a delivered SMS nor an outbox entry stays false, so its next alarm
        // report sends one.
        smsSent[e.kind] = e.delivered || owed;
        // Its alarm went to the centre with the episode (presence with users only once the
        // panel alarmed): the all-clear owes the restore.
        if (centre && (e.kind == int(SensorKind::Gas) || !usersExist ||
                       rules.state() == ArmState::Triggered)) {
            centreAlarmOpen[e.kind] = true;
            centreZone[e.kind] = zoneOf(quint16(e.addr));
        }
    }
    // Each entry is either taken up again or, when it has grown too old, recorded as expired and
    // removed.
    resumeOutbox(start.outbox);
    if (start.unexpectedStop && !applied.isEmpty())
        reportUnexpectedStop(start.lastSignOfLifeMs);
    showBanner();
    // Comes last, so that a report held since the start continues a restored episode instead of
    // opening a second one.
    releaseReports();
}

void PanelCore::resumeOutbox(const std::vector<PanelStore::OutboxEntry> &outbox)
{
    const int64_t at = now();
    for (const PanelStore::OutboxEntry &entry : outbox) {
        // Tested before the cast to the enum. An entry of an unknown kind is neither sent nor
        // removed.
        if (entry.kind < 0 || entry.kind >= AlarmSms::Kinds)
            continue;
        const auto kind = AlarmSms::Kind(entry.kind);
        const bool answer = AlarmSms::isAnswer(kind);
        // How long an SMS is still worth sending depends on its kind. By default a test raised 12
        // minutes ago is dropped, 720000 ms against 600000 ms, while an alarm of the same age
        // still goes out, as its limit is a day.
        const int64_t expiry = answer                   ? SmsCommands::AnswerExpiryMs
                               : kind == AlarmSms::Test ? testExpiryMs
                                                        : alarmExpiryMs;
        // An entry exactly at its limit is still sent. One raised in the future, after the clock
        // was set back, gives a negative age and is sent too.
        if (at - entry.raisedMs <= expiry) {
            sms->resume(entry, answer ? expiry : 0);
            continue;
        }
        const QString raised = QDateTime::fromMSecsSinceEpoch(entry.raisedMs).toString(Qt::ISODate);
        qCWarning(logSms, "%s SMS raised at %s expired; not sent",
                  qPrintable(AlarmSms::kindName(kind)), qPrintable(raised));
        record(tr("%1 SMS raised at %2 expired").arg(AlarmSms::kindName(kind), raised));
        PanelStore *store = db.get();
        const int slot = entry.kind;
        // Posted after the event above, so the history knows of the expired SMS before its entry
        // disappears. The slot is copied because entry does not outlive this method.
        storeThread->post([store, slot] { store->remove(slot, nullptr); });
    }
}

void PanelCore::reportUnexpectedStop(int64_t lastSignOfLifeMs)
{
    const QString text =
        QStringLiteral(
            "Alarm panel restarted at %1 after an unexpected stop (last sign of life %2)")
            .arg(clockText(startedMs), clockText(lastSignOfLifeMs));
    qCWarning(logAlarm, "trouble: %s", qPrintable(text));
    sendTrouble(text);
}

void PanelCore::releaseReports()
{
    // Has to be set before the loop, or sensorReport would put each report back on the list. The
    // exchange empties the member first, so the loop runs over a list that nothing else changes.
    storeKnown = true;
    for (const Report &r : std::exchange(heldReports, {}))
        sensorReport(r.kind, r.alarm, r.addr);
}

// Queues a single event without a user, a source or an arming state. It returns before the event
// is written, and a failed write ends up in the log.
void PanelCore::record(const QString &what)
{
    PanelStore::Change change;
    change.events.emplace_back(now(), what);
    commit(change);
}

// Writes all parts of the change in one transaction on the store's thread. then runs back on the
// panel's thread afterwards, whether or not the write succeeded.
void PanelCore::commit(const PanelStore::Change &change, std::function<void()> then)
{
    // An empty change is dropped unless there is a then. With one it still goes through the
    // store's thread, so then keeps its place behind the writes posted earlier.
    if (!then && change.events.empty() && change.openEpisodes.empty() &&
        change.closeEpisodes.empty() && !change.arming && change.centre.empty())
        return;
    PanelStore *store = db.get();
    storeThread->post([this, store, change, then] {
        // Also when the store is not open: the centre's events then go from memory.
        QString error;
        // A failure is logged when the store is open. A store that could not be opened was
        // reported once by storeOpened and would otherwise fill the log with a line per commit.
        if (!store->commit(change, &error) && store->isOpen())
            qCCritical(logAlarm, "history: %s", qPrintable(error));
        // Also when the disk failed: the panel goes on from memory.
        if (then)
            runHere(then);
    });
}

void PanelCore::sensorReport(SensorKind kind, bool alarm, quint16 addr)
{
    emit sensorReported(kind, alarm, addr);
    // Until the database has been read, nobody knows which episodes are open or whether users
    // exist. Reports are kept in order and handled by releaseReports.
    if (!storeKnown) {
        heldReports.push_back({kind, alarm, addr});
        return;
    }
    // Set before alarmReport, which takes the node, the sensor's name and the zone from here. It
    // holds the latest address per kind, not the one that opened the episode.
    reportAddr[int(kind)] = addr;
    alarmReport(kind, alarm);
}

// An episode of a kind runs from its first alarm to the all-clear. Repeated alarms open no second
// one, but they still go on to the rules and to alarmSms, where an unconfirmed SMS is tried again.
void PanelCore::alarmReport(SensorKind kind, bool alarm)
{
    const int k = int(kind);
    const QString name = AlarmSms::kindName(AlarmSms::kindOf(kind));
    const int64_t at = now();
    PanelStore::Change change;
    if (!alarm) {
        emit alarmChanged(kind, false);
        // Cleared on each all-clear, with or without an open episode, so that the next episode
        // gets its own SMS.
        smsSent[k] = false;
        if (episode[k]) {
            episode[k] = false;
            qCInfo(logAlarm, "%s all-clear: episode ended", qPrintable(name));
            change.events.emplace_back(
                at, tr("%1 all-clear: episode ended (node %2)").arg(name, nodeText(reportAddr[k])));
            change.closeEpisodes.push_back(k);
            // Added before the commit, so the end of the episode and the centre's restore are
            // written together.
            centreRestore(kind, &change);
            commit(change);
            showBanner();
        }
        return;
    }
    emit alarmChanged(kind, true);
    if (!episode[k]) {
        episode[k] = true;
        qCInfo(logAlarm, "%s alarm: episode started", qPrintable(name));
        // Written with the episode's SMS, when one goes, in one transaction.
        const QString node = nodeText(reportAddr[k]);
        QString what = tr("%1 alarm: episode started (node %2)").arg(name, node);
        // The name is added when one is configured, as in "(node 0004) Kitchen". Without one,
        // sensorName gives the same hex text, which would then appear twice.
        if (const QString named = sensorName(reportAddr[k]); named != node)
            what += QLatin1Char(' ') + named;
        change.events.emplace_back(at, what);
        change.openEpisodes.push_back({k, at, reportAddr[k], false});
    }
    // With users the arming rules decide what a presence report means. Gas does not take this
    // branch, so it alarms in any arming state, disarmed included.
    if (kind == SensorKind::Presence && usersExist) {
        presenceAlarm(std::move(change));
        return;
    }
    // Without users every presence report alarms, as gas always does.
    if (!change.openEpisodes.empty())
        centreAlarm(kind, &change);
    // Each branch below alarmSms's entry takes care of committing the change, so nothing is
    // committed here.
    showBanner();
    alarmSms(kind, std::move(change));
}

// Lets the arming rules judge the report and then commits the change it was given, either here or
// through alarmSms. The change may be empty when the episode was already open.
void PanelCore::presenceAlarm(PanelStore::Change change)
{
    // Read before the rules see the report, because that call can move them to a new state. The
    // difference tells the first report of an entry delay or an alarm from a repeated one.
    const ArmState before = rules.state();
    const quint16 addr = reportAddr[int(SensorKind::Presence)];
    switch (rules.presence(addr, now())) {
    case ArmingRules::Presence::Ignored:
        // The note is added when the episode opens, not for each repeated report while disarmed.
        if (before == ArmState::Disarmed && !change.openEpisodes.empty())
            change.events.emplace_back(now(), tr("intrusion alarm while disarmed: nothing sent"),
                                       QString(), QString(), QLatin1String(stateWord(before)));
        commit(change);
        return;
    case ArmingRules::Presence::Entry:
        // The first report starts the delay and announces the new state. Reports during the
        // running delay are committed and change nothing else, so they do not extend it here.
        if (before != ArmState::Pending) {
            qCInfo(logAlarm, "entry delay started (node %s)", qPrintable(nodeText(addr)));
            commit(change);
            changeState(ArmState::Pending, tr("entry delay started by %1").arg(sensorName(addr)),
                        QString(), QString());
            return;
        }
        commit(change);
        return;
    case ArmingRules::Presence::Alarm:
        break;
    }
    centreAlarm(SensorKind::Presence, &change);
    // The panel is already in alarm, so no second state change is written. The SMS still goes
    // through alarmSms, which decides whether to send or to retry.
    if (before == ArmState::Triggered) {
        alarmSms(SensorKind::Presence, std::move(change));
        return;
    }
    // The report, the new state and the SMS's outbox entry in one transaction: the SMS waits
    // for one write, as it does without users.
    PanelStore::Change state =
        stateChange(ArmState::Triggered, tr("alarm triggered by %1").arg(sensorName(addr)),
                    QString(), QString());
    // The events and the arming row are all there is to take over: stateChange owes the centre an
    // event for arming and disarming but none for Triggered. The centre's alarm is already in
    // change.
    change.events.insert(change.events.end(), state.events.begin(), state.events.end());
    change.arming = state.arming;
    alarmSms(SensorKind::Presence, std::move(change));
    // Has to follow alarmSms, because its job waits behind the writes posted before it. Only then
    // does the screen show the alarm state.
    showWhenStored(ArmState::Triggered, *state.arming);
}

// Each way out has to commit the change or hand it to sms->send, otherwise the episode, the new
// state and the centre's event would be lost. The cap is asked last, so that repeated reports and
// a busy slot do not use up its allowance.
void PanelCore::alarmSms(SensorKind kind, PanelStore::Change change)
{
    const int k = int(kind);
    const AlarmSms::Kind slot = AlarmSms::kindOf(kind);
    const QString name = AlarmSms::kindName(AlarmSms::kindOf(kind));
    if (applied.isEmpty()) {
        commit(change);
        return;
    }
    if (smsSent[k]) {
        commit(change);
        // An SMS of this episode the daemon has not confirmed goes again now.
        sms->retryNow(slot);
        return;
    }
    // An alarm whose episode ended during the entry delay still gets its SMS, and the next
    // episode its own.
    smsSent[k] = episode[k];
    if (sms->busy(slot)) {
        commit(change);
        // The last episode's SMS is still on its way: no second one.
        sms->retryNow(slot);
        return;
    }
    // take counts the alarm either way. With 6 an hour the seventh returns false, is noted in the
    // history and appears in the summary that arrives through alarmsHeldBack.
    if (!cap->take(kind, now())) {
        // A flood: the summary at the end of the hour counts this one.
        qCWarning(logAlarm, "%s alarm SMS held back: %d went out this hour", qPrintable(name),
                  cap->perWindow());
        change.events.emplace_back(
            now(),
            tr("%1 alarm SMS held back (at most %2 an hour)").arg(name).arg(cap->perWindow()));
        commit(change);
        return;
    }
    qDebug("the alarm send string is %s", AlarmSms::text(slot).constData());
    sms->send(slot, std::move(change));
    // A recipient whose SMS of the last episode is still on its way gets no second one.
    sms->retryNow(slot);
}

// Replaces the whole object, so the connections, the number flag and the sensor names have to be
// set up again each time. The old connections end with the old object.
void PanelCore::setTroubleTimes(int troubleAfterMs, int superviseEveryMs)
{
    troubles.reset();  // a fetch in flight ends first
    troubles = std::make_unique<TroubleReports>(gateway.get(), troubleAfterMs, superviseEveryMs);
    connect(troubles.get(), &TroubleReports::sensorLineChanged, this,
            &PanelCore::sensorLineChanged);
    connect(troubles.get(), &TroubleReports::trouble, this, &PanelCore::sendTrouble);
    connect(troubles.get(), &TroubleReports::event, this,
            [this](const QString &what) { record(what); });
    troubles->setNumberApplied(!applied.isEmpty());
    troubles->setRaiseAlways(centre != nullptr);
    connect(troubles.get(), &TroubleReports::gatewayTrouble, this,
            [this](bool lost, const QDateTime &at) {
                // The event carries the time given by the signal, not the time at which this runs.
                if (centre)
                    centre->owe(lost ? dc09::Event::GatewayLost : dc09::Event::GatewayBack, 0,
                                at.toMSecsSinceEpoch());
            });
    connect(troubles.get(), &TroubleReports::sensorTrouble, this,
            [this](quint16 addr, bool missing, const QDateTime &at) {
                if (centre)
                    centre->owe(missing ? dc09::Event::SensorMissing : dc09::Event::SensorBack,
                                zoneOf(addr), at.toMSecsSinceEpoch());
            });
    // TroubleReports expects an empty text for a sensor without a configured name, whereas
    // sensorName returns its hex address.
    troubles->setSensorNames([this](uint16_t addr) {
        const QString name = sensorName(addr);
        return name == nodeText(addr) ? QString() : name;
    });
    emit sensorLineChanged(troubles->sensorLine());
}

void PanelCore::setAlarmCap(int perWindow, int windowMs)
{
    cap = std::make_unique<AlarmCap>(perWindow, windowMs);
    connect(cap.get(), &AlarmCap::summary, this, &PanelCore::alarmsHeldBack);
}

void PanelCore::setSmsRetrySchedule(std::vector<int> delaysMs)
{
    sms->setRetrySchedule(std::move(delaysMs));
}

void PanelCore::alarmsHeldBack(SensorKind kind, int held, qint64 sinceMs)
{
    const QByteArray text = AlarmCap::summaryText(kind, held, sinceMs);
    qCWarning(logAlarm, "%s", text.constData());
    record(QString::fromLatin1(text));
    // One summary is kept per kind, and a newer one takes the place of one still waiting. The
    // history has already recorded both.
    summaryOwed[int(kind)] = text;
    sendSummaries();
}

void PanelCore::sendSummaries()
{
    bool waiting = false;
    for (int k = 0; k < 2; ++k) {
        QByteArray &text = summaryOwed[k];
        if (text.isEmpty())
            continue;
        // Without a number there is nobody to tell, so the text is dropped. When the slot refuses
        // the SMS, the text stays and is tried again after 10 seconds.
        if (applied.isEmpty() || sms->send(AlarmSms::kindOf(SensorKind(k)), text))
            text.clear();
        else
            waiting = true;
    }
    // The timer runs just as long as a summary is waiting. An active timer is not started again,
    // which would push the next try back.
    if (!waiting)
        summaryRetry->stop();
    else if (!summaryRetry->isActive())
        summaryRetry->start();
}

void PanelCore::sendTrouble(const QString &text)
{
    if (applied.isEmpty())
        return;
    QStringList skipped;
    // A refused SMS is not queued for later; the history records that it was not sent. skipped
    // covers the case between, where some recipients get the text and others still have an earlier
    // one pending.
    if (!sms->send(AlarmSms::Trouble, text.toLatin1(), {}, &skipped)) {
        qCWarning(logSms, "trouble SMS \"%s\" not sent: the last trouble SMS is still pending",
                  qPrintable(text));
        record(tr("trouble SMS not sent, one still pending: %1").arg(text));
    } else if (!skipped.isEmpty()) {
        const QString to = skipped.join(QStringLiteral(", "));
        qCWarning(logSms, "trouble SMS \"%s\" not sent to %s: the last one is still pending",
                  qPrintable(text), qPrintable(to));
        record(tr("trouble SMS not sent to %1, one still pending: %2").arg(to, text));
    }
}

void PanelCore::sendTest()
{
    // Owed to the centre even when no SMS can go out, so the two ways of reporting are tested
    // independently of each other.
    oweCentre(dc09::Event::ManualTest, 0);
    if (sms->send(AlarmSms::Test))
        record(tr("test SMS to %1").arg(applied));
}

// Applies a number and then stores it. A refused number changes nothing, and since there is no
// return value, carryOut compares applied with what it asked for.
void PanelCore::applyNumber(const QString &number)
{
    // A line as the log and the history show it: line breaks as visible spaces.
    QString line = number;
    // Only the text for display is changed. The check below gets the number as entered, so a line
    // break in it is not hidden from the check.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Once users exist a different check applies than on a panel without users.
    const QString problem = usersExist ? alarmNumberProblem(number) : phoneNumberProblem(number);
    if (!problem.isEmpty()) {
        // The SMS daemon's library would refuse it: keep the number that works.
        qCWarning(logSms, "number \"%s\" refused (%s); keeping \"%s\"", qPrintable(line),
                  qPrintable(problem), qPrintable(applied));
        sms->showNumberRefused(line, problem);
        record(tr("number \"%1\" refused (%2)").arg(line, problem));
        return;
    }
    applied = number;
    sms->setNumber(number);
    numberApplied();
    qCInfo(logSms, "number \"%s\" applied", qPrintable(number));
    record(number.isEmpty() ? tr("number cleared") : tr("number %1 applied").arg(number));
    QString error;
    // A failed write does not undo the number: it stays in use for this run and the status line
    // shows that it was not kept.
    if (phoneStore->store(number, &error)) {
        qCInfo(logSms, "number \"%s\" stored in %s", qPrintable(number),
               qPrintable(phoneStore->fileName()));
    } else {
        qCWarning(logSms, "number \"%s\" not stored: %s", qPrintable(number), qPrintable(error));
        sms->showNumberNotKept(error);
    }
}

void PanelCore::numberApplied()
{
    if (troubles)
        troubles->setNumberApplied(!applied.isEmpty());
    emit numberChanged(applied);
}

// --- Arming ----------------------------------------------------------------------------------

void PanelCore::setClock(std::function<int64_t()> c)
{
    clock = std::move(c);
}

int PanelCore::countdownSeconds() const
{
    const int64_t deadline = rules.deadlineMs();
    if (deadline == 0)
        return 0;
    // Rounds up, so the display reaches 0 when the delay has really ended: 29001 ms left shows 30
    // and 1 ms left shows 1. A deadline already past shows 0.
    return int(std::max<int64_t>(0, (deadline - now() + 999) / 1000));
}

// Brings both timers in line with the rules. Called after each state change, since a new state may
// start, move or cancel the deadline.
void PanelCore::armTimers()
{
    const int64_t deadline = rules.deadlineMs();
    if (deadline == 0) {
        delayTimer->stop();
        countdownTimer->stop();
        return;
    }
    // A deadline already past gives 0, so the timer fires as soon as the event loop runs.
    delayTimer->start(int(std::max<int64_t>(0, deadline - now())));
    if (!countdownTimer->isActive())
        countdownTimer->start();
    emit countdownChanged(countdownSeconds());
}

void PanelCore::checkDeadlines()
{
    const ArmState before = rules.state();
    // Nothing was due, as when the timer fires slightly early by the panel's clock. The timer is
    // set again for the rest, because a single-shot timer would not fire a second time.
    if (!rules.advance(now())) {
        armTimers();
        return;
    }
    const ArmState after = rules.state();
    if (after == ArmState::ArmedAway) {
        // The end of the exit delay is credited to the user who armed the panel, whose name and
        // source were kept when the delay began.
        changeState(after, tr("exit delay ended: armed away"), stateBy, stateHow);
    } else if (before == ArmState::Pending) {
        const quint16 addr = reportAddr[int(SensorKind::Presence)];
        qCWarning(logAlarm, "entry delay ended: alarm");
        changeState(after, tr("entry delay ended: alarm triggered by %1").arg(sensorName(addr)),
                    QString(), QString());
        // The state change has been committed by now, so the SMS and the centre's alarm go in a
        // change of their own. The sensor may already be quiet again: centreAlarm then adds the
        // restore at once, and alarmSms leaves the next episode its own SMS.
        PanelStore::Change alarm;
        centreAlarm(SensorKind::Presence, &alarm);
        alarmSms(SensorKind::Presence, std::move(alarm));
    }
}

// Writes the state and shows it once it is stored. The rules must already be in the new state, as
// this does not change them.
void PanelCore::changeState(ArmState to, const QString &what, const QString &user,
                            const QString &how, std::function<void()> then)
{
    const PanelStore::Change change = stateChange(to, what, user, how);
    commit(change);
    showWhenStored(to, *change.arming, std::move(then));
}

// Does more than build the change: it also sets the timers and the banner. The caller has to
// commit the result and then call showWhenStored. The arming field is always set, so callers may
// dereference it.
PanelStore::Change PanelCore::stateChange(ArmState to, const QString &what, const QString &user,
                                          const QString &how)
{
    // The rules are there already; the screen follows once it is on the disk.
    const int64_t at = now();
    const QString word = QLatin1String(stateWord(to));
    PanelStore::Change change;
    change.events.emplace_back(at, what, user, user.isEmpty() ? QString() : how, word);
    change.arming = PanelStore::Arming{word, at, user, user.isEmpty() ? QString() : how};
    // Openings and closings, by the user's number (none after a restart forgot it).
    const int number = user.isEmpty() ? 0 : stateNumber;
    // Arming, Pending and Triggered owe nothing here. With an exit delay of 30 s started at
    // 12:00:00, the centre's ArmAway event is therefore made at 12:00:30, when the state becomes
    // ArmedAway.
    if (to == ArmState::ArmedAway)
        oweCentre(&change, dc09::Event::ArmAway, number);
    else if (to == ArmState::ArmedHome)
        oweCentre(&change, dc09::Event::ArmHome, number);
    else if (to == ArmState::Disarmed)
        oweCentre(&change, dc09::Event::Disarm, number);
    armTimers();
    showBanner();
    return change;
}

void PanelCore::showWhenStored(ArmState to, const PanelStore::Arming &row,
                               std::function<void()> then)
{
    // The store's thread commits in the order posted: what was posted before is on the disk
    // when this runs.
    storeThread->post([this, to, row, then] {
        runHere([this, to, row, then] {
            shown = to;
            stateSince = row.sinceMs;
            stateBy = row.user;
            stateHow = row.via;
            emit stateChanged(to);
            if (then)
                then();
        });
    });
}

void PanelCore::showBanner()
{
    // Without users the text stays empty. Gas comes first, then an entry delay or alarm, as in
    // "GAS — Kitchen   INTRUSION — Hall". The signal goes out only when the text differs from the
    // last one.
    QString text;
    if (usersExist) {
        QStringList parts;
        if (episode[int(SensorKind::Gas)])
            parts << tr("GAS — %1").arg(sensorName(reportAddr[int(SensorKind::Gas)]));
        const ArmState s = rules.state();
        if (s == ArmState::Pending || s == ArmState::Triggered)
            parts << tr("INTRUSION — %1").arg(sensorName(reportAddr[int(SensorKind::Presence)]));
        text = parts.join(QStringLiteral("   "));
    }
    if (text == banner)
        return;
    banner = text;
    emit bannerChanged(banner);
}

void PanelCore::answer(const Done &done, Outcome outcome, ArmState state, const QString &message,
                       const QString &user)
{
    // A caller that wants no answer passes an empty function, and calling one would throw.
    if (done)
        done(Answer{outcome, state, user, message});
}

void PanelCore::reloadUsers()
{
    PanelStore *store = db.get();
    storeThread->post([this, store] {
        const bool exist = store->isOpen() && !store->users(nullptr).empty();
        PanelStore::Arming arming;
        const bool stored = exist && store->arming(&arming, nullptr);
        // The numbers of alarmpanel --sms-to may have changed too.
        const std::vector<QString> recipients =
            store->isOpen() ? store->smsRecipients(nullptr) : std::vector<QString>();
        runHere([this, exist, stored, arming, recipients] {
            sms->setRecipients(recipients);
            // The state is adopted only when the panel gains its first user or loses its last.
            // Doing it for each added user would reset the arming state and restart a running
            // delay.
            if (exist != usersExist)
                adoptUsers(exist, stored ? &arming : nullptr);
        });
    });
    commands->reload();
}

void PanelCore::recordVia(const QString &what, const QString &who, Via via)
{
    PanelStore::Change change;
    change.events.emplace_back(now(), what, who, QLatin1String(viaWord(via)),
                               QLatin1String(stateWord(rules.state())));
    commit(change);
}

void PanelCore::adoptUsers(bool exist, const PanelStore::Arming *stored)
{
    // Without users the state is set to armed away too, but alarmReport then no longer asks the
    // rules and lets each presence report alarm.
    usersExist = exist;
    // A panel whose first user was just added is armed away, as it was in effect.
    ArmState state = ArmState::ArmedAway;
    if (exist && stored && stateFromWord(stored->state, &state)) {
        stateBy = stored->user;
        stateHow = stored->via;
        stateSince = stored->sinceMs;
    }
    // A delay that was running begins again.
    rules.restore(state, now());
    // Read back from the rules, which have the last word on the restored state.
    shown = rules.state();
    if (exist)
        qCInfo(logAlarm, "arming state %s restored", stateWord(shown));
    else
        qCInfo(logAlarm, "no users left: watching everything again");
    armTimers();
    showBanner();
    emit usersChanged(exist);
    emit stateChanged(shown);
}

// A request passes the lock here, has its code compared on the checker's thread, and returns to
// this thread for checked and carryOut. The answer comes later through done, on the panel's
// thread.
void PanelCore::request(const Request &req, Done done)
{
    const int64_t at = now();
    const QString how = QLatin1String(viaWord(req.via));
    // Tested before anything is posted, so a locked panel spends no time on key derivation.
    // Refused attempts are still recorded.
    if (lock.locked(at)) {
        record(tr("code refused: code entry locked until %1 (via %2)")
                   .arg(clockText(lock.lockedUntilMs()), how));
        answer(done, Outcome::Locked, rules.state(),
               tr("code entry locked until %1").arg(clockText(lock.lockedUntilMs())));
        return;
    }
    // Checked on its own thread: each user's code costs a slow key derivation. The users are
    // read there too, so a user added or removed meanwhile counts from this check on.
    PanelStore *store = db.get();
    checker->post([this, store, req, done] {
        QString user;
        int number = 0;
        bool duress = false;
        bool matched = false;
        bool exist = false;
        if (store->isOpen()) {
            const std::vector<PanelStore::User> users = store->users(nullptr);
            exist = !users.empty();
            for (const PanelStore::User &u : users) {
                // A tag is compared with the stored tags and a typed code with the stored codes,
                // so neither can stand in for the other. The first match ends the search.
                if (req.via == Via::Tag ? codeMatches(req.tag, u.tag)
                                        : codeMatches(req.code, u.code)) {
                    user = u.name;
                    number = u.number;
                    duress = u.duress;
                    matched = true;
                    break;
                }
            }
        }
        runHere([this, req, done, user, number, duress, matched, exist] {
            // Another program may have added the first user or removed the last one. The reload
            // runs on its own, while this request goes on with what its check found.
            if (exist != usersExist)
                reloadUsers();
            if (!exist) {
                // On a panel without users there is no code to ask for, so the number can be set
                // directly. Every other action is answered with NoUsers.
                if (req.action == Action::SetNumber) {
                    applyNumber(req.number);
                    answer(done, Outcome::Done, rules.state(), tr("number applied"));
                    return;
                }
                answer(done, Outcome::NoUsers, rules.state(), tr("no user codes are defined"));
                return;
            }
            checked(req, done, user, number, duress, matched);
        });
    });
}

void PanelCore::checked(const Request &req, const Done &done, const QString &user, int userNumber,
                        bool duress, bool matched)
{
    const int64_t at = now();
    const QString how = QLatin1String(viaWord(req.via));
    if (!matched) {
        // An unknown tag counts as a wrong code.
        const QString wrong = req.via == Via::Tag ? tr("unknown tag") : tr("wrong code");
        qCWarning(logAlarm, "%s (via %s)", qPrintable(wrong), qPrintable(how));
        PanelStore::Change change;
        change.events.emplace_back(at, wrong, QString(), how,
                                   QLatin1String(stateWord(rules.state())));
        // True for the wrong code that starts the lock, so the SMS, the centre's event and the
        // signal go out once per lock and not for each wrong code.
        if (lock.wrong(at)) {
            const QString text =
                QStringLiteral("Alarm panel: code entry locked after %1 wrong codes at %2")
                    .arg(CodeLock::WrongCodes)
                    .arg(clockText(at));
            qCWarning(logAlarm, "%s", qPrintable(text));
            change.events.emplace_back(
                at, tr("code entry locked after %1 wrong codes").arg(CodeLock::WrongCodes),
                QString(), how, QLatin1String(stateWord(rules.state())));
            oweCentre(&change, dc09::Event::CodeLock, 0);
            sendTrouble(text);
            emit codeLockChanged(true);
            // Reports the end of the lock after the time that was left when it began. The timer is
            // bound to this object and does not fire once it is gone.
            QTimer::singleShot(int(lock.lockedUntilMs() - at), this,
                               [this] { emit codeLockChanged(false); });
        }
        commit(change);
        answer(done, Outcome::WrongCode, rules.state(), wrong);
        return;
    }
    // A tag forgives no wrong codes: a copied tag would reset the count between guesses.
    if (req.via != Via::Tag)
        lock.right();
    // A copy, because tagWaitsForCode may change the source from keypad to tag, and carryOut
    // writes that source to the history.
    Request door = req;
    if (tagWaitsForCode(&door, done, user))
        return;
    carryOut(door, done, user, userNumber, duress);
}

// Performs a request whose code has matched. Status, test and number requests are answered inside
// the switch; arming and disarming leave it with an action for the rules.
void PanelCore::carryOut(const Request &req, const Done &done, const QString &user, int userNumber,
                         bool duress)
{
    const int64_t at = now();
    const QString how = QLatin1String(viaWord(req.via));
    ArmAction action = ArmAction::Disarm;
    switch (req.action) {
    case Action::Status:
        answer(done, Outcome::Done, rules.state(), stateText(rules.state()), user);
        return;
    case Action::Test:
        sendTest();
        answer(done, Outcome::Done, rules.state(), tr("test SMS sent"), user);
        return;
    case Action::SetNumber: {
        applyNumber(req.number);
        // applyNumber returns nothing, so this comparison shows whether the number was accepted.
        // It has already recorded the number itself; the event below adds who asked and by which
        // way.
        const bool taken = applied == req.number;
        PanelStore::Change change;
        change.events.emplace_back(at,
                                   taken ? tr("alarm number changed") : tr("alarm number refused"),
                                   user, how, QLatin1String(stateWord(rules.state())));
        commit(change);
        answer(done, taken ? Outcome::Done : Outcome::NotAllowed, rules.state(),
               taken ? tr("number applied") : alarmNumberProblem(req.number), user);
        return;
    }
    case Action::ArmAway:
        action = ArmAction::ArmAway;
        break;
    case Action::ArmHome:
        action = ArmAction::ArmHome;
        break;
    case Action::Disarm:
        break;
    }
    const ArmState before = rules.state();
    // The rules refuse an action that changes nothing, such as disarming twice. The state is
    // untouched then, so nothing is written.
    if (!rules.apply(action, at)) {
        const QString why = action == ArmAction::Disarm ? tr("already disarmed")
                                                        : tr("already %1").arg(stateText(before));
        answer(done, Outcome::NotAllowed, before, why, user);
        return;
    }
    const ArmState after = rules.state();
    // The history keeps who did it in its own field; the answer names them.
    QString what;
    QString message;
    if (action == ArmAction::Disarm) {
        what = tr("disarmed");
        message = tr("disarmed by %1").arg(user);
        // Looks at the state from before the action, since the rules have already moved on to
        // disarmed.
        if (before == ArmState::Pending) {
            what += tr(" during the entry delay");
            message += tr(" during the entry delay");
        }
    } else {
        what = action == ArmAction::ArmAway ? tr("armed away") : tr("armed home");
        message = tr("%1 by %2").arg(what, user);
        // Missing sensors do not prevent arming; they are named in the history and the answer, so
        // the user learns what is not being watched. The full text may read "armed away by USER
        // with 0005 missing (exit delay 30 s)".
        const QStringList missing = troubles->missingSensors();
        if (!missing.isEmpty()) {
            const QString with = tr(" with %1 missing").arg(missing.join(QStringLiteral(", ")));
            what += with;
            message += with;
        }
        if (after == ArmState::Arming) {
            const QString delay = tr(" (exit delay %1 s)").arg(rules.settings().exitDelayMs / 1000);
            what += delay;
            message += delay;
        }
    }
    qCInfo(logAlarm, "%s (via %s)", qPrintable(message), qPrintable(how));
    // The duress flag matters just for a disarm. Its event and the centre's message are committed
    // on their own, ahead of the state change, and the answer given further down is the ordinary
    // one.
    if (duress && action == ArmAction::Disarm) {
        // Silent: the screen shows an ordinary disarm.
        const QString text =
            QStringLiteral("Alarm panel: DURESS disarm by %1 at %2").arg(user, clockText(at));
        qCCritical(logAlarm, "duress disarm");
        PanelStore::Change change;
        change.events.emplace_back(at, tr("duress code used"), user, how,
                                   QLatin1String(stateWord(after)));
        oweCentre(&change, dc09::Event::Duress, userNumber);
        commit(change);
        QStringList skipped;
        // Duress has a slot of its own, so a pending trouble SMS does not block it. The history
        // notes if an earlier duress SMS is still on its way to everyone or to some of the
        // recipients.
        if (!applied.isEmpty() && !sms->send(AlarmSms::Duress, text.toLatin1(), {}, &skipped))
            record(tr("duress SMS not sent, one still pending"));
        else if (!skipped.isEmpty())
            record(tr("duress SMS not sent to %1, one still pending")
                       .arg(skipped.join(QStringLiteral(", "))));
    }
    const Answer reply{Outcome::Done, after, user, message};
    // Has to be set before changeState, because stateChange reads it for the event owed to the
    // centre.
    stateNumber = userNumber;
    // The answer is given after the store's thread has handled the new state, so the user is not
    // told "done" while the write is still queued.
    changeState(after, what, user, how, [done, reply] {
        if (done)
            done(reply);
    });
}

// --- Tags ------------------------------------------------------------------------------------

bool PanelCore::tagWaitsForCode(Request *req, const Done &done, const QString &user)
{
    if (req->action != Action::Disarm)
        return false;
    const int64_t at = now();
    if (req->via == Via::Keypad) {
        // A code typed after a tag completes that tag's disarm, which is then recorded as done by
        // tag. If no tag of this user is waiting, it is an ordinary keypad disarm.
        if (tagDoor->takeCode(user, at))
            req->via = Via::Tag;
        return false;
    }
    // Nothing waits when the panel is already disarmed: the request goes on and the rules answer
    // that there is nothing to do.
    if (req->via != Via::Tag || !tagDoor->needsCode() || rules.state() == ArmState::Disarmed)
        return false;
    // Remembers the user and the time, so a code from the keypad can be matched to this tag. The
    // arming state is not changed, and a running entry delay goes on meanwhile.
    tagDoor->awaitCode(user, at);
    const int seconds = int(TagDoor::CodeWaitMs / 1000);
    qCInfo(logAlarm, "tag of %s: the disarm waits for the code (%d s)", qPrintable(user), seconds);
    PanelStore::Change change;
    change.events.emplace_back(
        at, tr("tag read: the disarm waits for the code (%1 s)").arg(seconds), user,
        QLatin1String(viaWord(Via::Tag)), QLatin1String(stateWord(rules.state())));
    commit(change);
    answer(done, Outcome::CodeNeeded, rules.state(),
           tr("%1: your code within %2 s to disarm").arg(user).arg(seconds), user);
    return true;
}
