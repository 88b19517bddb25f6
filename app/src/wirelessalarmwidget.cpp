// SPDX-License-Identifier: MIT
#include "wirelessalarmwidget.h"

#include "alarmsms.h"
#include "gatewayconnector.h"
#include "logging.h"
#include "phonenumber.h"
#include "phonestore.h"
#include "ui_wirelessalarmwidget.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// Node type codes the window acts on.
constexpr int NodeTypeGas = 6;
constexpr int NodeTypeSecurity = 9;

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

}  // namespace

WirelessAlarmWidget::WirelessAlarmWidget(QWidget *parent)
    : WirelessAlarmWidget(QByteArrayLiteral("127.0.0.1"), QByteArrayLiteral("127.0.0.1"), parent)
{
}

WirelessAlarmWidget::WirelessAlarmWidget(const QByteArray &gatewayHost_,
                                         const QByteArray &smsHost, QWidget *parent)
    : QWidget(parent),
      ui(new Ui_WirelessAlarmWidget),
      saftySmsSent(false),
      gasSmsSent(false),
      meshHandle(nullptr),
      gatewayHost(gatewayHost_),
      gatewayState(nullptr),
      smsState(nullptr),
      retryTimer(nullptr),
      phoneStore(new PhoneStore),
      sms(new AlarmSms(smsHost))
{
    ui->setupUi(this);
    ui->irSensorLabel->startTwinkling(800);
    ui->currentPhoneNumber->setText(QString());
    ui->alarmPhoneEdit->setText(QString());

    // Under the pictures: whether the gateway is heard, and what became of
    // the last SMS.
    gatewayState = addStatusLine(ui, "gatewayState", 3, 1);
    smsState = addStatusLine(ui, "smsState", 4, 2);
    smsState->setText(sms->statusLine());
    connect(sms.get(), &AlarmSms::statusChanged, smsState, &QLabel::setText);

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

    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(RetryIntervalMs);
    connect(retryTimer, SIGNAL(timeout()), this, SLOT(onRetryRegistration()));

    connect(this, SIGNAL(gotSaftyData(bool)), this, SLOT(onGotSaftyData(bool)));
    connect(this, SIGNAL(gotGasData(bool)), this, SLOT(onGotGasData(bool)));

    // Last: no report can arrive before the slots are connected. Attempts run
    // on a worker thread; each result comes back as a queued call.
    connector = std::make_unique<GatewayConnector>(
        gatewayHost, GatewayConnector::Callbacks{cbNewData, cbClosed, this},
        [this] { QMetaObject::invokeMethod(this, "onRegistrationDone", Qt::QueuedConnection); });
    connector->start();
    showGatewayState();
}

WirelessAlarmWidget::~WirelessAlarmWidget()
{
    // Waits for an attempt in flight and unregisters a registration that
    // was never collected.
    connector.reset();
    // Returns only after the event thread has ended: no callback after this.
    if (meshHandle) {
        meshlink_unregister(meshHandle);
        qCInfo(logGateway, "unregistered from the gateway daemon");
    }
    meshHandle = nullptr;
    sms.reset();  // waits for an SMS in flight
    delete ui;
}

void WirelessAlarmWidget::setSmsRetrySchedule(std::vector<int> delaysMs)
{
    sms->setRetrySchedule(std::move(delaysMs));
}

void WirelessAlarmWidget::showGatewayState()
{
    if (meshHandle)
        gatewayState->setText(tr("Gateway: connected"));
    else if (!everRegistered && connector->attempting() && !failureLogged)
        gatewayState->setText(tr("Gateway: connecting"));
    else
        gatewayState->setText(tr("Gateway: not connected, retrying"));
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

void WirelessAlarmWidget::adoptRegistration(meshlink_handle *handle)
{
    if (handle) {
        meshHandle = handle;
        if (everRegistered)
            qCInfo(logGateway, "registration with the gateway daemon at %s restored",
                   gatewayHost.constData());
        else
            qCInfo(logGateway, "registered with the gateway daemon at %s", gatewayHost.constData());
        everRegistered = true;
        failureLogged = false;
    } else {
        if (!failureLogged)
            qCWarning(logGateway, "gateway daemon at %s not reachable; trying again every %d s",
                      gatewayHost.constData(), RetryIntervalMs / 1000);
        failureLogged = true;
        // The next attempt starts one interval after this one ended.
        retryTimer->start();
    }
    showGatewayState();
}

void WirelessAlarmWidget::onRegistrationDone()
{
    meshlink_handle *handle = nullptr;
    if (connector->take(&handle))
        adoptRegistration(handle);
}

void WirelessAlarmWidget::onGatewayLost()
{
    // The connection may end before the attempt's own result is collected.
    meshlink_handle *handle = nullptr;
    if (connector->take(&handle))
        adoptRegistration(handle);
    if (!meshHandle)
        return;
    // The event thread has ended (or is ending); releasing the handle here,
    // on the GUI thread, never waits for a callback.
    meshlink_unregister(meshHandle);
    meshHandle = nullptr;
    qCWarning(logGateway, "connection to the gateway daemon lost; registering again");
    failureLogged = true;
    retryTimer->start();
    showGatewayState();
}

void WirelessAlarmWidget::onRetryRegistration()
{
    if (!meshHandle)
        connector->start();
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
        smsState->setText(tr("SMS: %1 not applied: %2").arg(oneLine(number), problem));
        return;
    }
    ui->currentPhoneNumber->setText(number);
    sms->setNumber(number);
    qCInfo(logSms, "number \"%s\" applied", qPrintable(number));
    QString error;
    if (phoneStore->store(number, &error)) {
        qCInfo(logSms, "number \"%s\" stored in %s", qPrintable(number),
               qPrintable(phoneStore->fileName()));
    } else {
        qCWarning(logSms, "number \"%s\" not stored: %s", qPrintable(number), qPrintable(error));
        smsState->setText(tr("SMS: number applied but not kept across a restart (%1)").arg(error));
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
    alarmReport(AlarmSms::Safty, stat);
}

void WirelessAlarmWidget::onGotGasData(bool stat)
{
    alarmReport(AlarmSms::Gas, stat);
}

void WirelessAlarmWidget::alarmReport(int kind, bool stat)
{
    const auto k = AlarmSms::Kind(kind);
    TwinklingLabel *label = k == AlarmSms::Gas ? ui->gasSensorLabel : ui->irSensorLabel;
    bool &smsSent = k == AlarmSms::Gas ? gasSmsSent : saftySmsSent;
    const char *name = k == AlarmSms::Gas ? "gas" : "intrusion";
    if (stat) {
        if (!episode[kind]) {
            episode[kind] = true;
            qCInfo(logAlarm, "%s alarm: episode started", name);
        }
        if (!label->isTwinkling())
            label->startTwinkling(1000);
        const QString phone = ui->currentPhoneNumber->text();
        if (phone.isEmpty())
            return;
        if (smsSent) {
            // An SMS of this episode the daemon has not confirmed goes again now.
            sms->retryNow(k);
            return;
        }
        smsSent = true;
        if (sms->busy(k)) {
            // The last episode's SMS is still on its way: no second one.
            sms->retryNow(k);
            return;
        }
        qDebug("the alarm send string is %s", AlarmSms::text(k).constData());
        sms->send(k);
    } else {
        if (label->isTwinkling())
            label->stopTwinkling();
        smsSent = false;
        if (episode[kind]) {
            episode[kind] = false;
            qCInfo(logAlarm, "%s all-clear: episode ended", name);
        }
    }
}
