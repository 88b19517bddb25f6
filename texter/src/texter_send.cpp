// SPDX-License-Identifier: MIT
// TEXTER_SendSMS: one SMS per blocking call, on a connection of its own.
#include "texter/texter.h"
#include "texter_p.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QString>
#include <QtNetwork/QTcpSocket>

#include <cstring>
#include <memory>

using namespace texter;

namespace {

// A line feed or carriage return would end the package early and let the
// rest be read as a package of its own; a "-" in the number would move the
// daemon's split between number and text.
bool safeField(const char *s, bool isNumber)
{
    for (; *s; ++s) {
        if (*s == '\n' || *s == '\r' || (isNumber && *s == '-'))
            return false;
    }
    return true;
}

// Reads the answer line (without its line feed) byte by byte. False when a
// wait of 3 s passes without data, the daemon closes, the whole answer takes
// longer than 10 s, or the line grows beyond any answer the daemon gives.
bool readAnswerLine(QTcpSocket &socket, QByteArray *line)
{
    const QDeadlineTimer deadline(AnswerMs);
    for (;;) {
        if (socket.bytesAvailable() <= 0) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || !socket.waitForReadyRead(int(qMin<qint64>(left, WaitMs))))
                return false;
            continue;
        }
        char c;
        if (!socket.getChar(&c))
            return false;
        if (c == '\n')
            return true;
        if (line->size() >= MaxAnswerLength)
            return false;
        line->append(c);
    }
}

}  // namespace

extern "C" TEXTER_EXPORT int TEXTER_SendSMS(const char *host, const char *phone, const char *text)
{
    try {
        if (!host)
            return -1;
        if (!phone)
            phone = "";
        if (!text)
            text = "";
        if (!safeField(phone, true) || !safeField(text, false))
            return -1;

        const QHostAddress address(QString::fromLatin1(host));
        if (address.isNull())
            return -1;

        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(address, DaemonPort, QIODevice::ReadWrite);
        if (!socket->waitForConnected(WaitMs) || !daemonTrusted(*socket))
            return -1;

        QByteArray payload;
        payload.reserve(int(std::strlen(phone) + 1 + std::strlen(text)));
        payload.append(phone).append('-').append(text);
        const QByteArray request = TexterPackage(TypeSendSms, payload).rawPackage();
        if (socket->write(request) != request.size())
            return -1;

        QByteArray line;
        if (!readAnswerLine(*socket, &line))
            return -1;

        const TexterPackage answer(line);
        const bool confirmed =
            answer.isValid() && answer.type == TypeSendResult && answer.payload == "0";
        socket->close();
        return confirmed ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
