// SMSUser: a receiver connection that reports every incoming SMS.
#include "texter/texter.h"
#include "texter_p.h"

#include <QtCore/QString>
#include <QtNetwork/QTcpSocket>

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
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &SMSUser::onDataArrive);
    connect(socket, &QTcpSocket::disconnected, this, &SMSUser::onDisconnected);
    socket->connectToHost(address, DaemonPort, QIODevice::ReadWrite);
    if (!socket->waitForConnected(WaitMs)) {
        socket->deleteLater();
        socket = nullptr;
    }
}

void SMSUser::onDataArrive()
{
    if (!socket)
        return;
    buffer.append(socket->readAll());

    // Hand on every complete line of this delivery, in order; drop the
    // handled bytes once at the end.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('\n', start);
        if (end < 0)
            break;
        const qsizetype length = end - start;
        if (discarding)
            discarding = false;  // the tail of an overlong line
        else if (length < MaxLineLength)
            handleLine(buffer.constData() + start, length);
        start = end + 1;
    }
    buffer.remove(0, start);

    // A partial line that reached the bound is dropped up to its line feed.
    if (discarding || buffer.size() >= MaxLineLength) {
        buffer.clear();
        discarding = true;
    }
}

void SMSUser::handleLine(const char *line, qsizetype length)
{
    const TexterPackage package(QByteArray::fromRawData(line, length));
    if (!package.isValid() || package.type != TypeIncomingSms)
        return;

    // Split at every "-": exactly three parts, empty parts included.
    QByteArray fields = package.payload;  // own copy, the dashes become terminators
    char *data = fields.data();
    const qsizetype size = fields.size();
    const char *parts[3] = {data, nullptr, nullptr};
    int count = 1;
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != '-')
            continue;
        if (count == 3)
            return;  // four parts or more
        data[i] = '\0';
        parts[count++] = data + i + 1;
    }
    if (count != 3)
        return;
    callback(parts[0], parts[1], parts[2], userData);
}

void SMSUser::onDisconnected()
{
    if (!socket)
        return;
    socket->deleteLater();
    socket = nullptr;
}

extern "C" TEXTER_EXPORT void *TEXTER_RegisterSMSReceiver(const char *host,
                                                          SMSReceiverCallback callback,
                                                          void *userData)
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
