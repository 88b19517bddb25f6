// SPDX-License-Identifier: MIT
// The alarm window: the face of the panel's core (panelcore.h). It builds the form, blinks a
// sensor's picture while it alarms, shows the gateway, SMS and sensor lines and, once a user
// code exists, the arming state with its countdown, the alarm banner and the buttons that arm
// and disarm with a code typed on a finger-sized keypad. Touches go to the core; the core's
// signals come back here.
#pragma once

#include "arming.h"
#include "nodetypes.h"
#include "panelcore.h"

#include <QByteArray>
#include <QStringList>
#include <QWidget>

#include <meshlink/meshlink.h>

#include <cstdint>
#include <memory>
#include <vector>

class CodePad;
class HistoryView;
class QLabel;
class QPushButton;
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
    // Stops the core (it unregisters and waits for an SMS in flight), then the widgets go.
    ~WirelessAlarmWidget() override;

    // Node data callback in the shape of meshlink_data_cb with the window as
    // `user`: only emits gotSaftyData / gotGasData. May run on any thread.
    static void cbNewData(void *user, uint16_t addr, int desc0, int node_type, int desc2,
                          char *data, int len);

    PanelCore *core() const { return panel.get(); }

    // Shows the window as the panel does: filling a screen without a window manager (linuxfb,
    // eglfs: the board's), else at its natural size.
    void showAsPanel();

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addStatusLines();
    void addButtons();
    void addArmingBar();
    void connectCore();
    void showAlarm(SensorKind kind, bool alarm);
    void showState();
    void showUsers(bool exist);
    // The configured links' lines: tag reader, SMS commands (with users), MQTT.
    QStringList links() const;
    // The arming bar and the links' line, shown or hidden, and the form's margins for them.
    void showLinks();
    // The form's margins: narrow while the arming bar or the links' line takes room.
    void fitForm(bool compact);
    // The banner's text, cut with "..." to the room it has.
    void showBanner();
    // Asks for a code on the keypad page, then hands the request to the core.
    void askCode(PanelCore::Action action, const QString &title, const QString &number = {});

    Ui_WirelessAlarmWidget *ui;
    std::unique_ptr<PanelCore> panel;

    QLabel *gatewayState = nullptr;
    QLabel *smsState = nullptr;
    QLabel *sensorState = nullptr;
    QLabel *linksState = nullptr;  // made when the first link is configured
    QPushButton *testSmsButton = nullptr;
    QPushButton *historyButton = nullptr;
    HistoryView *historyView = nullptr;  // made when History is first pressed
    // Shown once a user code exists.
    QWidget *armingBar = nullptr;
    QLabel *armingState = nullptr;
    QLabel *armingNote = nullptr;
    QLabel *alarmBanner = nullptr;  // in the note's place while an alarm is in progress
    QString bannerText;
    CodePad *codePad = nullptr;
};
