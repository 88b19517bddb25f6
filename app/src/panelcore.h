// SPDX-License-Identifier: MIT
// The alarm panel without its face: the episodes of the presence and gas sensors, the SMS they
// owe (through the outbox of the panel's database), the trouble reports, the history, and,
// once a user code exists, the arming state with its delays, codes, wrong-code lock and duress.
// The window shows what this object says and forwards touches; the tests drive it alone.
//
// One door: everything that arms, disarms, sends a test SMS or changes the alarm number with
// a code goes through request(), whoever asks (keypad, command line, SMS commands, and later
// tags, the network). Codes are checked on a thread of their own (a slow key-derivation function)
// and never logged. A new arming state is on the disk before stateChanged() shows it.
//
// Without any user the panel is what it always was: presence and gas are both watched at all
// times, without delays, and the number is applied without a code.
//
// Lives on the GUI thread; every signal is emitted there.
#pragma once

#include "arming.h"
#include "codelock.h"
#include "dc09.h"
#include "nodetypes.h"
#include "panelstore.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AlarmCap;
class AlarmSms;
class CentreReports;
class DaemonTrust;
class GatewayLink;
class JobThread;
class MqttPanel;
class PhoneStore;
class QTimer;
class SmsCommands;
class TagDoor;
class TroubleReports;

class PanelCore : public QObject
{
    Q_OBJECT

public:
    // How a request reached the panel: stored in the history as "via".
    enum class Via {
        Keypad,
        Cli,
        Sms,
        Tag,
        Mqtt,
        Centre
    };
    static const char *viaWord(Via via);

    enum class Action {
        ArmAway,
        ArmHome,
        Disarm,
        Test,  // a test SMS
        SetNumber,  // the alarm number, Request::number
        Status  // nothing changes: the code is checked, the answer tells the state
    };
    struct Request {
        Action action = Action::Disarm;
        QByteArray code;  // the credential; never logged
        Via via = Via::Keypad;
        QByteArray
            tag;  // with Via::Tag: the tag's id as the reader gave it (tagid.h); never logged
        QString number;  // for SetNumber
    };
    enum class Outcome {
        Done,
        WrongCode,
        Locked,  // code entry is locked: no code was checked
        NotAllowed,  // not in this state (arming an armed panel), or a number refused
        NoUsers,  // there is no code to give yet
        CodeNeeded  // a disarm by tag waits for the user's code on the keypad (tags/requireCode)
    };
    static const char *outcomeWord(Outcome outcome);
    struct Answer {
        Outcome outcome = Outcome::NotAllowed;
        ArmState state = ArmState::Disarmed;
        QString user;
        QString message;  // for people: "armed away by anna", "wrong code"
    };
    using Done = std::function<void(const Answer &answer)>;

    // Talks to the gateway daemon at gatewayHost and the SMS daemon at smsHost.
    PanelCore(const QByteArray &gatewayHost, const QByteArray &smsHost, QObject *parent = nullptr);
    // Unregisters from the gateway, waits for an SMS in flight and a code check, and writes
    // the clean stop.
    ~PanelCore() override;

    // Makes the first gateway registration; call once the receivers are connected.
    void start();

    // A report of a presence or gas node (the gateway link's, or the window's slots').
    void sensorReport(SensorKind kind, bool alarm, quint16 addr);
    // The same for the node of the kind's last report.
    void alarmReport(SensorKind kind, bool alarm);
    // The number typed and applied: without users at once, with users only through request().
    void applyNumber(const QString &number);
    // The Test SMS button: a test SMS to the applied number, no code needed.
    void sendTest();
    // The one door. done, when given, is called once on the GUI thread with the outcome.
    void request(const Request &request, Done done = {});
    // Users were added or removed (alarmpanel --user): read them again.
    void reloadUsers();
    // An event for the history from one of the ways in that reached no door (an SMS from a
    // stranger): who (a number, or empty), how, and the arming state now.
    void recordVia(const QString &what, const QString &who, Via via);

    bool hasUsers() const { return usersExist; }
    // As shown: a change is here once it is on the disk.
    ArmState state() const { return shown; }
    // Seconds left of the running exit or entry delay, or 0.
    int countdownSeconds() const;
    QString number() const { return applied; }
    // "GAS — Kitchen" while an alarm is in progress (with users), else empty.
    QString alarmBanner() const { return banner; }
    QString gatewayLine() const;
    QString smsLine() const;
    QString sensorLine() const;
    // "MQTT: connected", "MQTT: not connected, retrying"; empty without mqtt/host.
    QString mqttLine() const;
    // "Centre: connected, last ACK 21:03:05", "Centre: not reachable since 21:00"; empty
    // without centre/host.
    QString centreLine() const;
    // The monitoring centre's reports (centrereports.h), or none.
    CentreReports *centreReports() const { return centre.get(); }
    // The RFID reader at the panel (tagdoor.h), with or without one configured.
    TagDoor *tags() const { return tagDoor.get(); }
    // The sensor's name (setting sensors/<addr>/name), or its address as four hex digits.
    QString sensorName(quint16 addr) const;
    // The sensor's zone for a monitoring centre (setting sensors/<addr>/zone, 1-999), or its
    // address up to 999.
    int zoneOf(quint16 addr) const;
    // Who set the state and how (empty before any request).
    QString stateUser() const { return stateBy; }
    QString stateVia() const { return stateHow; }
    int64_t stateSinceMs() const { return stateSince; }

    bool gatewayConnected() const;
    bool codeLocked() const { return lock.locked(now()); }
    // The sensors of the gateway's node lists, and whether each is there now.
    struct SeenSensor {
        quint16 addr = 0;
        SensorKind kind = SensorKind::Presence;
        bool present = true;
    };
    std::vector<SeenSensor> sensors() const;

    // The database and the thread that writes it (the history view reads through both).
    PanelStore *store() const { return db.get(); }
    JobThread *writer() const { return storeThread.get(); }
    // The SMS outbox, and the SMS commands that answer through it.
    AlarmSms *outbox() const { return sms.get(); }
    SmsCommands *smsCommands() const { return commands.get(); }

    // Tests and benchmarks.
    void setSmsRetrySchedule(std::vector<int> delaysMs);
    void setTroubleTimes(int troubleAfterMs, int superviseEveryMs);
    void setAlarmCap(int perWindow, int windowMs);
    // The clock of the delays and the lock (ms since the epoch); then checkDeadlines() after
    // moving it on. Default: the system's.
    void setClock(std::function<int64_t()> clock);
    void checkDeadlines();

signals:
    // The kind's picture: an alarm report (blink), an all-clear (blank).
    void alarmChanged(SensorKind kind, bool alarm);
    void stateChanged(ArmState state);
    void countdownChanged(int seconds);
    void bannerChanged(const QString &text);
    void usersChanged(bool exist);
    void numberChanged(const QString &number);
    void gatewayLineChanged(const QString &line);
    void smsLineChanged(const QString &line);
    void sensorLineChanged(const QString &line);
    void mqttLineChanged(const QString &line);
    void centreLineChanged(const QString &line);
    // Every report of a sensor, as it came (also while the panel ignores it).
    void sensorReported(SensorKind kind, bool alarm, quint16 addr);
    void codeLockChanged(bool locked);

private:
    struct StoreStart;
    struct Check;
    void openStore();
    void storeOpened(const StoreStart &start);
    void resumeOutbox(const std::vector<PanelStore::OutboxEntry> &outbox);
    void reportUnexpectedStop(int64_t lastSignOfLifeMs);
    void releaseReports();
    void connectGateway();
    void connectTrust();
    void readSettings();
    void startMqtt();
    void makeCentre();
    // An event owed to the centre (when one is configured), in the change or in a commit of
    // its own.
    void oweCentre(PanelStore::Change *change, dc09::Event event, int number);
    void oweCentre(dc09::Event event, int number);
    // An alarm of the kind reported to the centre once per episode, and its restore.
    void centreAlarm(SensorKind kind, PanelStore::Change *change);
    void centreRestore(SensorKind kind, PanelStore::Change *change);

    // Work done on the store's thread or the check's thread comes back here through one lock.
    void runHere(std::function<void()> job);
    void takeJobs();

    void record(const QString &what);
    // Commits the change on the store's thread, then runs `then` (when given) on this thread:
    // what it shows is on the disk.
    void commit(const PanelStore::Change &change, std::function<void()> then = {});

    void alarmSms(SensorKind kind, PanelStore::Change change);
    void sendTrouble(const QString &text);
    void alarmsHeldBack(SensorKind kind, int held, qint64 sinceMs);
    void sendSummaries();
    void numberApplied();

    // Arming.
    void checked(const Request &request, const Done &done, const QString &user, int userNumber,
                 bool duress, bool matched);
    void carryOut(const Request &request, const Done &done, const QString &user, int userNumber,
                  bool duress);
    void changeState(ArmState to, const QString &what, const QString &user, const QString &how,
                     std::function<void()> then = {});
    // The state's event and row (with its timers and banner), for the caller to commit; then
    // showWhenStored() shows it once what was committed before is on the disk.
    PanelStore::Change stateChange(ArmState to, const QString &what, const QString &user,
                                   const QString &how);
    void showWhenStored(ArmState to, const PanelStore::Arming &row,
                        std::function<void()> then = {});
    void presenceAlarm(PanelStore::Change change);
    void armTimers();
    // Users appeared (with the state stored, if any) or the last one went.
    void adoptUsers(bool exist, const PanelStore::Arming *stored);
    void showBanner();
    static void answer(const Done &done, Outcome outcome, ArmState state, const QString &message,
                       const QString &user = {});
    // Tags: a disarm by tag that waits for the code (true: answered), or the keypad code that
    // ends such a wait (then *req is the tag's).
    bool tagWaitsForCode(Request *req, const Done &done, const QString &user);

    int64_t now() const { return clock(); }

    std::function<int64_t()> clock;
    // Settings.
    std::unique_ptr<PhoneStore> phoneStore;
    int historyLimit = 10000;
    int alarmsPerHour = 6;
    int64_t alarmExpiryMs = 0;
    int64_t testExpiryMs = 0;
    ArmingRules::Settings armingSettings;
    std::vector<std::pair<quint16, QString>> names;
    std::vector<std::pair<quint16, int>> zones;

    QString applied;  // the alarm number
    bool smsSent[2] = {false, false};
    bool episode[2] = {false, false};
    quint16 reportAddr[2] = {0, 0};  // node of the last report per kind
    int64_t startedMs = 0;
    // The gateway's reports wait until the open episodes (and the arming state) are known.
    bool storeKnown = false;
    struct Report {
        SensorKind kind;
        bool alarm;
        quint16 addr;
    };
    std::vector<Report> heldReports;
    std::unique_ptr<AlarmCap> cap;
    QByteArray summaryOwed[2];
    QTimer *summaryRetry = nullptr;

    // Arming: the rules' state is the panel's at once; `shown` follows it once it is written.
    bool usersExist = false;
    ArmingRules rules;
    ArmState shown = ArmState::ArmedAway;
    QString stateBy;
    int stateNumber = 0;  // stateBy's number for the centre
    QString stateHow;
    int64_t stateSince = 0;
    CodeLock lock;
    QTimer *delayTimer = nullptr;
    QTimer *countdownTimer = nullptr;
    QString banner;

    std::mutex jobsMutex;
    std::vector<std::function<void()>> jobs;

    std::unique_ptr<DaemonTrust> trust;
    std::unique_ptr<PanelStore> db;
    std::unique_ptr<JobThread> storeThread;
    std::unique_ptr<JobThread> checker;  // code checks
    std::unique_ptr<AlarmSms> sms;
    std::unique_ptr<GatewayLink> gateway;
    std::unique_ptr<TroubleReports> troubles;
    bool mqttConfigured = false;
    bool centreConfigured = false;
    std::unique_ptr<CentreReports> centre;
    bool centreAlarmOpen[2] = {false, false};  // an alarm reported, its restore not yet
    int centreZone[2] = {0, 0};
    std::unique_ptr<MqttPanel> mqtt;
    std::unique_ptr<SmsCommands> commands;
    std::unique_ptr<TagDoor> tagDoor;
};
