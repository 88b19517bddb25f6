// SPDX-License-Identifier: MIT
#include "smsreceiver.h"

#include "logging.h"

#include <texter/texter.h>

#include <QTcpSocket>
#include <QTimer>

#include <cstring>

// Keeps one libtexter receiver registered with the host and passes each incoming SMS on as a
// signal. start() leads to tryRegister(), which ends either listening or with the one-shot timer
// running; a closed socket reaches the same timer through connectionLost(), and the cycle goes on
// until stop(). The library holds a plain pointer to this object, so the destructor unregisters
// through stop(). Field numbers outside 1 to 3 are replaced here, because callback() uses them
// unchecked as array indexes.
SmsReceiver::SmsReceiver(const QByteArray &host_, int senderField_, int textField_, QObject *parent)
    : QObject(parent),
      host(host_),
      senderField(senderField_ >= 1 && senderField_ <= 3 ? senderField_ : 1),
      textField(textField_ >= 1 && textField_ <= 3 ? textField_ : 3),
      text(tr("SMS commands: off"))
{
    retry = new QTimer(this);
    retry->setSingleShot(true);
    retry->setInterval(RetryMs);
    connect(retry, &QTimer::timeout, this, &SmsReceiver::tryRegister);
}

SmsReceiver::~SmsReceiver()
{
    stop();
}

void SmsReceiver::start()
{
    if (running)
        return;
    running = true;
    tryRegister();
}

void SmsReceiver::stop()
{
    running = false;
    retry->stop();
    TEXTER_UnregisterSMSReceiver(handle);
    handle = nullptr;
    setLine(tr("SMS commands: off"));
}

void SmsReceiver::tryRegister()
{
    if (!running)
        return;
    // A receiver that lost its connection stays until it is unregistered; here, outside its
    // callback.
    TEXTER_UnregisterSMSReceiver(handle);
    handle = TEXTER_RegisterSMSReceiver(host.constData(), &SmsReceiver::callback, this);
    // The handle is used as a QObject to reach its socket. A receiver without one counts as not
    // connected, since its loss could not be noticed.
    auto *socket = handle ? static_cast<QObject *>(handle)->findChild<QTcpSocket *>() : nullptr;
    if (!socket) {
        TEXTER_UnregisterSMSReceiver(handle);
        handle = nullptr;
        setLine(tr("SMS commands: not connected, retrying"));
        retry->start();
        return;
    }
    // Queued, so connectionLost() runs from the event loop and not inside the socket's own signal.
    connect(socket, &QTcpSocket::disconnected, this, &SmsReceiver::connectionLost,
            Qt::QueuedConnection);
    qCInfo(logSms, "SMS commands: receiver registered with %s", host.constData());
    setLine(tr("SMS commands: listening"));
    // The first registration emits no restored(); wasListening is never cleared, so each later one
    // does.
    if (wasListening)
        emit restored();
    wasListening = true;
}

void SmsReceiver::connectionLost()
{
    // A running timer means the loss is already being handled; a second report would emit lost()
    // again and start the 2 s over.
    if (!running || retry->isActive())
        return;
    qCWarning(logSms, "SMS commands: the SMS daemon closed the receiver's connection; "
                      "registering again in 2 s");
    setLine(tr("SMS commands: not connected, retrying"));
    emit lost();
    retry->start();
}

void SmsReceiver::callback(const char *first, const char *second, const char *third, void *userData)
{
    auto *self = static_cast<SmsReceiver *>(userData);
    const char *fields[3] = {first, second, third};
    const char *sender = fields[self->senderField - 1];
    const char *body = fields[self->textField - 1];
    const size_t senderLength = sender ? strnlen(sender, MaxField) : 0;
    // The body is measured whole because its true length is reported beside the cut text: 300
    // bytes arrive as the first 128 with length 300. The sender needs no such count, so strnlen
    // stops at MaxField.
    const size_t bodyLength = body ? std::strlen(body) : 0;
    const QByteArray from(sender ? sender : "", qsizetype(senderLength));
    const QByteArray what(body ? body : "", qsizetype(std::min<size_t>(bodyLength, MaxField)));
    emit self->received(from, what, int(std::min<size_t>(bodyLength, 1 << 30)));
}

void SmsReceiver::setLine(const QString &line_)
{
    if (text == line_)
        return;
    text = line_;
    emit lineChanged(text);
}
