// SPDX-License-Identifier: MIT
// SMSUser: a receiver connection that reports every incoming SMS.
#include "line_splitter_p.h"
#include "texter/texter.h"
#include "texter_p.h"

#include <QtCore/QString>
#include <QtNetwork/QTcpSocket>

#include <utility>

using namespace texter;

SMSUser::SMSUser(const char *host, SMSReceiverCallback callback_, void *userData_, QObject *owner)
    : QObject(owner),
      address(host ? QString::fromLatin1(host) : QString()),
      socket(nullptr),
      userData(userData_),
      callback(callback_),
      discarding(false)
{
    init();
}

SMSUser::~SMSUser()
{
    if (socket)
        socket->close();  // may run onDisconnected() at once, which clears socket
    if (socket)
        delete socket;
}

void SMSUser::init()
{
    if (address.isNull() || !callback)
        return;
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::readyRead, this, &SMSUser::onDataArrive);
    connect(socket, &QTcpSocket::disconnected, this, &SMSUser::onDisconnected);
    socket->connectToHost(address, DaemonPort, QIODevice::ReadWrite);
    if (!socket->waitForConnected(WaitMs) || !daemonTrusted(*socket)) {
        QTcpSocket *failed = std::exchange(socket, nullptr);  // onDisconnected() has nothing to do
        failed->abort();
        failed->deleteLater();
        return;
    }
    // Only a connected socket takes the option: set before, Qt drops it.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

void SMSUser::onDataArrive()
{
    if (!socket)
        return;
    const QByteArray data = socket->readAll();
    splitLines(buffer, discarding, data.constData(), data.size(), MaxLineLength,
               [this](const char *line, qsizetype length) { handleLine(line, length); });
}

void SMSUser::handleLine(const char *line, qsizetype length)
{
    TexterPackage package(QByteArray::fromRawData(line, length));
    if (!package.isValid() || package.type != TypeIncomingSms)
        return;
    // The payload is the package's own copy; its dashes become terminators.
    QByteArray fields = std::move(package.payload);
    const char *parts[3];
    if (splitThreeFields(fields, parts))
        callback(parts[0], parts[1], parts[2], userData);
}

void SMSUser::onDisconnected()
{
    if (!socket)
        return;
    socket->deleteLater();
    socket = nullptr;
}

extern "C" TEXTER_EXPORT void *
TEXTER_RegisterSMSReceiver(const char *host, SMSReceiverCallback callback, void *userData)
{
    try {
        auto *user = new SMSUser(host, callback, userData, nullptr);
        if (!user->socket) {
            delete user;
            return nullptr;
        }
        return user;
    } catch (...) {
        return nullptr;
    }
}

extern "C" TEXTER_EXPORT void TEXTER_UnregisterSMSReceiver(void *handle)
{
    if (!handle)
        return;
    // Only a receiver is destroyed; any other Qt object is left alone.
    auto *object = static_cast<QObject *>(handle);
    if (SMSUser *user = qobject_cast<SMSUser *>(object))
        delete user;
}
