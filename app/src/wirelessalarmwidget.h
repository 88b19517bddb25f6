// The alarm window: watches the presence (security) and gas sensors through
// the gateway daemon, blinks a sensor's picture while it alarms and sends one
// SMS per alarm episode to the number applied on the keypad.
#pragma once

#include <QByteArray>
#include <QWidget>

#include <meshlink/meshlink.h>

#include <memory>

class QLabel;
class QTimer;
class SmsSender;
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
    ~WirelessAlarmWidget() override;

    // Node data callback of the gateway registration; runs on the library's
    // event thread and only emits gotSaftyData / gotGasData.
    static void cbNewData(void *user, uint16_t addr, int desc0, int node_type, int desc2, char *data,
                          int len);
    // End of the gateway registration not caused by us; event thread.
    static void cbClosed(void *user);

    // How often a lost or missing gateway registration is tried again.
    static constexpr int RetryIntervalMs = 2000;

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
    void onRetryRegistration();

private:
    bool registerWithGateway();
    void showGatewayState();

    Ui_WirelessAlarmWidget *ui;
    bool saftySmsSent;
    bool gasSmsSent;
    meshlink_handle *meshHandle;

    QByteArray gatewayHost;
    QByteArray smsHost;
    QLabel *gatewayState;
    QTimer *retryTimer;
    std::unique_ptr<SmsSender> smsSender;
};
