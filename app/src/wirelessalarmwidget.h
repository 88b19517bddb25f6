// SPDX-License-Identifier: MIT
// The alarm window: watches the presence (security) and gas sensors through
// the gateway daemon, blinks a sensor's picture while it alarms and sends one
// SMS per alarm episode to the number applied on the keypad, again and again
// until the SMS daemon confirms it.
#pragma once

#include "nodetypes.h"
#include "panelstore.h"

#include <QByteArray>
#include <QWidget>

#include <meshlink/meshlink.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class AlarmCap;
class AlarmSms;
class DaemonTrust;
class GatewayLink;
class HistoryView;
class JobThread;
class QPushButton;
class TroubleReports;
class PanelStore;
class PhoneStore;
class QLabel;
class QTimer;
class Ui_WirelessAlarmWidget;

class WirelessAlarmWidget : public QWidget
{
    Q_OBJECT

public:
    // Talks to both daemons on 127.0.0.1.
    explicit WirelessAlarmWidget(QWidget *parent = nullptr);
    // Talks to the gateway daemon at gatewayHost and the SMS daemon at smsHost
    // (numeric addresses); the tests run their simulators on private loopback
    // addresses.
    WirelessAlarmWidget(const QByteArray &gatewayHost, const QByteArray &smsHost,
                        QWidget *parent = nullptr);
    // Waits for a registration attempt in flight (within meshlink_register's
    // bound), unregisters, and waits for an SMS in flight (within
    // TEXTER_SendSMS's bounds).
    ~WirelessAlarmWidget() override;

    // Node data callback in the shape of meshlink_data_cb with the window as
    // `user`: only emits gotSaftyData / gotGasData. May run on any thread.
    static void cbNewData(void *user, uint16_t addr, int desc0, int node_type, int desc2,
                          char *data, int len);

    // Delays between the tries of an alarm SMS the daemon did not confirm
    // (milliseconds; the last one repeats). For tests.
    void setSmsRetrySchedule(std::vector<int> delaysMs);
    // How long the gateway may be unreachable before a trouble SMS, and the
    // period of the sensors' presence check (default 60 s each).
    void setTroubleTimes(int troubleAfterMs, int superviseEveryMs);
    // At most perWindow alarm SMS of each kind in a window of windowMs (default from the
    // setting alarms/perKindPerHour, 6, in an hour).
    void setAlarmCap(int perWindow, int windowMs);

signals:
    void gotSaftyData(bool stat);
    void gotGasData(bool stat);

private slots:
    void on_pushButton_clicked();
    void onSoftKeyClicked();
    void onGotSaftyData(bool stat);
    void onGotGasData(bool stat);

private:
    struct StoreStart;
    // What the store thread found, handed over under the lock: the call it
    // posts (takeStoreStart) carries no data of its own.
    std::mutex storeStartMutex;
    std::unique_ptr<StoreStart> storeStart;
    void alarmReport(SensorKind sensor, bool stat);
    void applyNumber(const QString &number);
    void takeStoreStart();
    void storeOpened(const StoreStart &start);
    void sendTrouble(const QString &text);
    // The summary of alarm SMS held back in a window that ended, and its sending.
    void alarmsHeldBack(SensorKind kind, int held, qint64 sinceMs);
    void sendSummaries();
    void numberChanged();
    // Adds one event to the history, on the store's thread.
    void record(const QString &what);
    // Writes a change in one transaction, on the store's thread; an empty one is nothing.
    void commit(const PanelStore::Change &change);
    // A report, or a sensor's level read after a registration.
    void sensorReport(SensorKind kind, bool alarm, quint16 addr);
    // The open episodes are known: the reports held until then go on.
    void releaseReports();

    Ui_WirelessAlarmWidget *ui;
    bool saftySmsSent;
    bool gasSmsSent;

    QLabel *gatewayState;
    QLabel *smsState;
    QLabel *sensorState = nullptr;
    QPushButton *testSmsButton = nullptr;
    QPushButton *historyButton = nullptr;
    HistoryView *historyView = nullptr;  // made when History is first pressed
    int64_t startedMs = 0;
    bool episode[2] = {false, false};
    // The gateway's reports and levels wait until the open episodes are known.
    bool storeKnown = false;
    struct Report {
        SensorKind kind;
        bool alarm;
        quint16 addr;
    };
    std::vector<Report> heldReports;
    std::unique_ptr<AlarmCap> cap;
    // A summary waits while its kind's SMS slot is busy; tried again every 10 s.
    QByteArray summaryOwed[2];
    QTimer *summaryRetry = nullptr;
    quint16 reportAddr[2] = {0, 0};  // node of the last report per kind
    std::unique_ptr<PhoneStore> phoneStore;
    // Before the SMS and the gateway link, whose connections it checks, and gone after them.
    std::unique_ptr<DaemonTrust> trust;
    int64_t alarmExpiryMs = 0;
    int64_t testExpiryMs = 0;
    // The database and the thread that writes it; the SMS object uses both.
    std::unique_ptr<PanelStore> store;
    std::unique_ptr<JobThread> writer;
    // Declared last: destroyed first, while the rest of the window still lives.
    std::unique_ptr<AlarmSms> sms;
    std::unique_ptr<GatewayLink> gateway;
    std::unique_ptr<TroubleReports> troubles;
};
