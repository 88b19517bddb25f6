// SPDX-License-Identifier: MIT
// The alarm window: watches the presence (security) and gas sensors through
// the gateway daemon, blinks a sensor's picture while it alarms and sends one
// SMS per alarm episode to the number applied on the keypad, again and again
// until the SMS daemon confirms it.
#pragma once

#include <QByteArray>
#include <QWidget>

#include <meshlink/meshlink.h>

#include <memory>
#include <vector>

class AlarmSms;
class GatewayConnector;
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

    // Node data callback of the gateway registration; runs on the library's
    // event thread and only emits gotSaftyData / gotGasData.
    static void cbNewData(void *user, uint16_t addr, int desc0, int node_type, int desc2, char *data,
                          int len);
    // End of the gateway registration not caused by us; event thread.
    static void cbClosed(void *user);

    // Pause between the end of a failed registration attempt and the next.
    static constexpr int RetryIntervalMs = 2000;

    // Delays between the tries of an alarm SMS the daemon did not confirm
    // (milliseconds; the last one repeats). For tests.
    void setSmsRetrySchedule(std::vector<int> delaysMs);

signals:
    void gotSaftyData(bool stat);
    void gotGasData(bool stat);

private slots:
    void on_pushButton_clicked();
    void onSoftKeyClicked();
    void onGotSaftyData(bool stat);
    void onGotGasData(bool stat);

private slots:
    // Queued by cbClosed from the event thread; runs on the GUI thread.
    void onGatewayLost();
    // Queued by the registration worker after each attempt.
    void onRegistrationDone();
    void onRetryRegistration();

private:
    void alarmReport(int kind, bool stat);
    void adoptRegistration(meshlink_handle *handle);
    void showGatewayState();
    void applyNumber(const QString &number);

    Ui_WirelessAlarmWidget *ui;
    bool saftySmsSent;
    bool gasSmsSent;
    meshlink_handle *meshHandle;

    QByteArray gatewayHost;
    QLabel *gatewayState;
    QLabel *smsState;
    QTimer *retryTimer;
    bool everRegistered = false;
    bool failureLogged = false;
    bool episode[2] = {false, false};
    std::unique_ptr<PhoneStore> phoneStore;
    // Declared last: destroyed first, while the rest of the window still lives.
    std::unique_ptr<AlarmSms> sms;
    std::unique_ptr<GatewayConnector> connector;
};
