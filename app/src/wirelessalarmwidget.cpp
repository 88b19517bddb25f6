#include "wirelessalarmwidget.h"

#include "smssender.h"
#include "ui_wirelessalarmwidget.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// Node type codes the window acts on.
constexpr int NodeTypeGas = 6;
constexpr int NodeTypeSecurity = 9;

const char SaftyAlarmText[] = "Some body crack into your house!!!";
const char GasAlarmText[] = "Gas leaking!!!";

}  // namespace

WirelessAlarmWidget::WirelessAlarmWidget(QWidget *parent)
    : WirelessAlarmWidget(QByteArrayLiteral("127.0.0.1"), QByteArrayLiteral("127.0.0.1"), parent)
{
}

WirelessAlarmWidget::WirelessAlarmWidget(const QByteArray &gatewayHost_,
                                         const QByteArray &smsHost_, QWidget *parent)
    : QWidget(parent),
      ui(new Ui_WirelessAlarmWidget),
      saftySmsSent(false),
      gasSmsSent(false),
      meshHandle(nullptr),
      gatewayHost(gatewayHost_),
      smsHost(smsHost_),
      gatewayState(nullptr),
      retryTimer(nullptr),
      smsSender(new SmsSender)
{
    ui->setupUi(this);
    ui->irSensorLabel->startTwinkling(800);
    ui->currentPhoneNumber->setText(QString());
    ui->alarmPhoneEdit->setText(QString());

    // One line under the pictures tells whether the gateway is heard.
    gatewayState = new QLabel(ui->groupBox_2);
    gatewayState->setObjectName(QStringLiteral("gatewayState"));
    ui->gridLayout->addWidget(gatewayState, 3, 0, 1, 2);

    retryTimer = new QTimer(this);
    retryTimer->setInterval(RetryIntervalMs);
    connect(retryTimer, SIGNAL(timeout()), this, SLOT(onRetryRegistration()));

    connect(this, SIGNAL(gotSaftyData(bool)), this, SLOT(onGotSaftyData(bool)));
    connect(this, SIGNAL(gotGasData(bool)), this, SLOT(onGotGasData(bool)));

    // Last: no report can arrive before the slots are connected.
    if (!registerWithGateway())
        retryTimer->start();
    showGatewayState();
}

WirelessAlarmWidget::~WirelessAlarmWidget()
{
    // Returns only after the event thread has ended: no callback after this.
    if (meshHandle)
        meshlink_unregister(meshHandle);
    meshHandle = nullptr;
    delete ui;
    // smsSender goes with the members: it waits for an SMS in flight.
}

bool WirelessAlarmWidget::registerWithGateway()
{
    meshHandle = meshlink_register(gatewayHost.constData(), nullptr, nullptr, cbNewData, nullptr,
                                   cbClosed, this);
    return meshHandle != nullptr;
}

void WirelessAlarmWidget::showGatewayState()
{
    gatewayState->setText(meshHandle ? tr("Gateway: connected")
                                     : tr("Gateway: not connected, retrying"));
}

void WirelessAlarmWidget::cbNewData(void *user, uint16_t, int, int node_type, int, char *data, int)
{
    auto *window = static_cast<WirelessAlarmWidget *>(user);
    if (!window)
        return;
    // The library always hands over at least one byte; 0 for a report
    // without data, which counts as all-clear.
    if (node_type == NodeTypeGas) {
        emit window->gotGasData(data[0] != 0);
        return;
    }
    if (node_type == NodeTypeSecurity) {
        emit window->gotSaftyData(data[0] != 0);
        return;
    }
}

void WirelessAlarmWidget::cbClosed(void *user)
{
    auto *window = static_cast<WirelessAlarmWidget *>(user);
    if (window)
        QMetaObject::invokeMethod(window, "onGatewayLost", Qt::QueuedConnection);
}

void WirelessAlarmWidget::onGatewayLost()
{
    // The event thread has ended (or is ending); releasing the handle here,
    // on the GUI thread, never waits for a callback.
    if (meshHandle) {
        meshlink_unregister(meshHandle);
        meshHandle = nullptr;
    }
    retryTimer->start();
    showGatewayState();
}

void WirelessAlarmWidget::onRetryRegistration()
{
    if (!meshHandle && !registerWithGateway())
        return;
    retryTimer->stop();
    showGatewayState();
}

void WirelessAlarmWidget::on_pushButton_clicked()
{
    ui->currentPhoneNumber->setText(ui->alarmPhoneEdit->text());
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
    if (stat) {
        if (!ui->irSensorLabel->isTwinkling())
            ui->irSensorLabel->startTwinkling(1000);
        const QString phone = ui->currentPhoneNumber->text();
        if (phone.isEmpty())
            return;
        if (saftySmsSent)
            return;
        saftySmsSent = true;
        qDebug("the alarm send string is %s", SaftyAlarmText);
        smsSender->send(smsHost, phone.toLatin1(), QByteArray(SaftyAlarmText));
    } else {
        if (ui->irSensorLabel->isTwinkling())
            ui->irSensorLabel->stopTwinkling();
        saftySmsSent = false;
    }
}

void WirelessAlarmWidget::onGotGasData(bool stat)
{
    if (stat) {
        if (!ui->gasSensorLabel->isTwinkling())
            ui->gasSensorLabel->startTwinkling(1000);
        const QString phone = ui->currentPhoneNumber->text();
        if (phone.isEmpty())
            return;
        if (gasSmsSent)
            return;
        gasSmsSent = true;
        qDebug("the alarm send string is %s", GasAlarmText);
        smsSender->send(smsHost, phone.toLatin1(), QByteArray(GasAlarmText));
    } else {
        if (ui->gasSensorLabel->isTwinkling())
            ui->gasSensorLabel->stopTwinkling();
        gasSmsSent = false;
    }
}
