// SPDX-License-Identifier: MIT
#include "centrelink.h"

#include "logging.h"

#include <QFile>
#include <QSettings>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>

namespace {

// Delivers events to a monitoring centre as DC-09 frames over TCP or UDP and watches whether the
// centre answers. report() queues an event, sendNext() puts the front one in flight, and it stays
// at the front until onAnswer() takes it off, so one event at a time is outstanding. Timeouts,
// NAKs and reconnects repeat that front event through sendCurrent(), which rebuilds the frame with
// the same sequence number. With nothing queued, sendPoll() sends NULL frames, and each
// well-formed answer restarts the timer that declares the path failed. Nothing leaves before
// start() has made the socket.
constexpr int MaxReconnectMs = 30000;
// NAKs in a row after which the event waits for its ACK timeout before it goes again.
constexpr int MaxNaksInARow = 3;
// Serials are reserved this many at a time, the next block once half of one is used: the
// reservation is on the disk long before a frame needs it.
constexpr qint64 ReserveBlock = 100;

// An absent key returns true and leaves *ms at the caller's default. A value of 20 becomes 20000;
// the highest limit used here, 86400, gives 86400000, which still fits an int.
bool readSeconds(const QSettings &s, const char *name, int low, int high, int *ms, QString *problem)
{
    const QString key = QStringLiteral("centre/") + QLatin1String(name);
    if (!s.contains(key))
        return true;
    bool ok = false;
    const int v = s.value(key).toInt(&ok);
    if (!ok || v < low || v > high) {
        *problem = QStringLiteral("%1 is %2 to %3 seconds").arg(key).arg(low).arg(high);
        return false;
    }
    *ms = v * 1000;
    return true;
}

}  // namespace

// False with an empty *problem means no centre is configured; false with text means a setting is
// wrong. The checks fill a local copy, so *out changes only when all of them pass.
bool CentreLink::readSettings(const QSettings &s, Settings *out, QString *problem)
{
    problem->clear();
    Settings r;
    r.host = s.value(QStringLiteral("centre/host")).toString().trimmed();
    if (r.host.isEmpty())
        return false;
    bool ok = false;
    const int port = s.value(QStringLiteral("centre/port")).toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        *problem = QStringLiteral("centre/port is no port");
        return false;
    }
    r.port = quint16(port);
    const QString transport =
        s.value(QStringLiteral("centre/transport"), QStringLiteral("tcp")).toString().toLower();
    if (transport != QLatin1String("tcp") && transport != QLatin1String("udp")) {
        *problem = QStringLiteral("centre/transport is tcp or udp");
        return false;
    }
    r.udp = transport == QLatin1String("udp");
    const QString format =
        s.value(QStringLiteral("centre/format"), QStringLiteral("SIA-DCS")).toString().toUpper();
    if (format != QLatin1String("SIA-DCS") && format != QLatin1String("ADM-CID")) {
        *problem = QStringLiteral("centre/format is SIA-DCS or ADM-CID");
        return false;
    }
    r.contactId = format == QLatin1String("ADM-CID");
    r.account = s.value(QStringLiteral("centre/account")).toString().toUpper();
    if (!dc09::valid_account(r.account.toStdString())) {
        *problem = QStringLiteral("centre/account is 3 to 16 hexadecimal digits");
        return false;
    }
    if (r.contactId && r.account.size() > 4) {
        // A Contact ID event carries an account of 4 digits at most on the centre's side.
        *problem = QStringLiteral("centre/account is at most 4 digits with ADM-CID");
        return false;
    }
    r.receiver = s.value(QStringLiteral("centre/receiver")).toString().toUpper();
    r.prefix = s.value(QStringLiteral("centre/prefix"), QStringLiteral("0")).toString().toUpper();
    if ((!r.receiver.isEmpty() && !dc09::valid_receiver(r.receiver.toStdString())) ||
        !dc09::valid_receiver(r.prefix.toStdString())) {
        *problem =
            QStringLiteral("centre/receiver and centre/prefix are 1 to 6 hexadecimal digits");
        return false;
    }
    const QString keyFile = s.value(QStringLiteral("centre/keyFile")).toString();
    if (!keyFile.isEmpty()) {
        QFile f(keyFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *problem = QStringLiteral("centre/keyFile %1: %2").arg(keyFile, f.errorString());
            return false;
        }
        QByteArray text = f.read(256);
        std::string why;
        const bool good = dc09::parse_key(
            std::string_view(text.constData(), std::size_t(text.size())), &r.key, &why);
        text.fill('\0');
        if (!good) {
            *problem =
                QStringLiteral("centre/keyFile %1: %2").arg(keyFile, QString::fromStdString(why));
            return false;
        }
    }
    if (!readSeconds(s, "ackTimeout", 1, 600, &r.ackTimeoutMs, problem) ||
        !readSeconds(s, "pollEvery", 1, 86400, &r.pollEveryMs, problem) ||
        !readSeconds(s, "failAfter", 1, 86400, &r.failAfterMs, problem))
        return false;
    *out = std::move(r);
    return true;
}

CentreLink::CentreLink(Settings s, QObject *parent) : QObject(parent), settings(std::move(s))
{
    qRegisterMetaType<CentreLink::Report>();
    ackTimer.setSingleShot(true);
    pollTimer.setSingleShot(true);
    failTimer.setSingleShot(true);
    reconnectTimer.setSingleShot(true);
    connect(&ackTimer, &QTimer::timeout, this, &CentreLink::onAckTimeout);
    connect(&pollTimer, &QTimer::timeout, this, &CentreLink::sendPoll);
    connect(&failTimer, &QTimer::timeout, this, &CentreLink::onFailTimeout);
    connect(&reconnectTimer, &QTimer::timeout, this, &CentreLink::connectNow);
}

CentreLink::~CentreLink()
{
    if (socket) {
        // Cut off first, so that a disconnected signal raised by abort() can't reach
        // onDisconnected() and arm the reconnect timer of an object being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
    std::fill(settings.key.bytes.begin(), settings.key.bytes.end(), 0);
}

void CentreLink::start()
{
    if (socket)
        return;
    startTime = QDateTime::currentDateTimeUtc();
    if (settings.udp)
        socket = new QUdpSocket(this);
    else
        socket = new QTcpSocket(this);
    connect(socket, &QAbstractSocket::connected, this, &CentreLink::onConnected);
    connect(socket, &QAbstractSocket::disconnected, this, &CentreLink::onDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // TCP: a refused or failed connection; UDP: an ICMP port unreachable, answered by the
        // ACK timeout like any lost datagram.
        if (!settings.udp && socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
    connect(socket, &QIODevice::readyRead, this, &CentreLink::onReadyRead);
    // Runs from the start, so a centre that never answers is reported too.
    failTimer.start(settings.failAfterMs);
    qCInfo(logCentre, "monitoring centre %s:%d over %s, %s", qPrintable(settings.host),
           int(settings.port), settings.udp ? "UDP" : "TCP",
           settings.key.empty() ? "not encrypted" : "encrypted");
    connectNow();
}

void CentreLink::connectNow()
{
    if (!socket || socket->state() != QAbstractSocket::UnconnectedState)
        return;
    // Bytes of a half-received answer from the old connection must not run into the first answer
    // of the new one.
    reader.clear();
    socket->connectToHost(settings.host, settings.port);
}

void CentreLink::onConnected()
{
    reconnectWaitMs = 0;
    // The event in flight goes again at once, with its own sequence number.
    if (inFlight)
        sendCurrent();
    else
        sendNext();
    if (!pollTimer.isActive())
        pollTimer.start(settings.pollEveryMs);
}

void CentreLink::onDisconnected()
{
    // A failed connection can arrive here through both errorOccurred and disconnected; the second
    // call must not double the wait again.
    if (reconnectTimer.isActive())
        return;
    // With reconnectMs at 1000 the waits are 1000, 2000, 4000, 8000, 16000 and then 30000, until
    // onConnected() sets the wait back to 0.
    reconnectWaitMs =
        reconnectWaitMs == 0 ? settings.reconnectMs : std::min(reconnectWaitMs * 2, MaxReconnectMs);
    qCWarning(logCentre, "connection to the centre lost (%s); again in %d ms",
              qPrintable(socket->errorString()), reconnectWaitMs);
    reconnectTimer.start(reconnectWaitMs);
}

bool CentreLink::writable() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

void CentreLink::write(const QByteArray &frame)
{
    if (!writable())
        return;
    socket->write(frame);
    // Each frame written pushes the next NULL back by a full interval, so polls go out only on a
    // quiet line.
    pollTimer.start(settings.pollEveryMs);
    emit frameSent(frame);
}

void CentreLink::resumeSerials(qint64 used)
{
    // NULL frames sent before the database was read keep their numbers too.
    serialCount = std::max<qint64>({used, serialCount, 0});
    reservedUpTo = serialCount + ReserveBlock;
    emit serialsReserved(reservedUpTo);
}

qint64 CentreLink::takeSerial()
{
    ++serialCount;
    // Example: resumed with 40 used, numbers up to 140 are reserved. Serial 90 gives 90 + 50 = 140
    // and asks for nothing; serial 91 gives 141 and reserves up to 191.
    if (serialCount + ReserveBlock / 2 > reservedUpTo) {
        reservedUpTo = serialCount + ReserveBlock;
        emit serialsReserved(reservedUpTo);
    }
    return serialCount;
}

// A report that already has a serial and a time keeps both; otherwise they are filled in here. The
// returned copy carries them, so the caller can recognise the event in acknowledged() or
// refused().
CentreLink::Report CentreLink::report(Report r)
{
    if (r.serial <= 0)
        r.serial = takeSerial();
    if (r.timeUtc < 0)
        r.timeUtc = QDateTime::currentSecsSinceEpoch();
    queue.push_back(r);
    sendNext();
    return r;
}

QByteArray CentreLink::frameOf(const Report &r) const
{
    dc09::Frame f;
    const std::string account = settings.account.toStdString();
    f.id = std::string(settings.contactId ? dc09::kContactId : dc09::kSiaDcs);
    f.sequence = r.sequence();
    f.receiver = settings.receiver.toStdString();
    f.prefix = settings.prefix.toStdString();
    f.account = account;
    f.data = settings.contactId ? dc09::cid_data(account, r.event, r.number)
                                : dc09::sia_data(account, r.event, r.number);
    // The correction is added at each send and not stored in the report, so a repeat after a NAK
    // carries the newly learned offset.
    f.time = std::time_t(r.timeUtc + offset);
    return QByteArray::fromStdString(dc09::build(f, settings.key));
}

void CentreLink::sendNext()
{
    // Does nothing while an event is in flight, so callers need not check; the queue then moves on
    // from onAnswer(), or from onConnected() if the line was down.
    if (inFlight || queue.empty() || !writable())
        return;
    inFlight = true;
    attempts = 0;
    naks = 0;
    sendCurrent();
}

void CentreLink::sendCurrent()
{
    // The wait doubles with each timeout: an ACK timeout of 10000 ms gives 10000, 20000, 40000 and
    // so on up to maxBackoffMs. The shift is done in 64 bits, since 600000 << 16 overflows an int,
    // and the max below keeps the wait from falling under the ACK timeout when the cap is smaller.
    const int wait = int(std::min<qint64>(qint64(settings.ackTimeoutMs) << std::min(attempts, 16),
                                          settings.maxBackoffMs));
    // Armed even when write() drops the frame for lack of a connection: the event stays in flight
    // and is tried again.
    ackTimer.start(std::max(wait, settings.ackTimeoutMs));
    write(frameOf(queue.front()));
}

void CentreLink::onAckTimeout()
{
    if (!inFlight)
        return;
    ++attempts;
    naks = 0;
    qCInfo(logCentre, "no answer to %s %04d; sent again (attempt %d)",
           dc09::event_code(queue.front().event).name, queue.front().sequence(), attempts + 1);
    sendCurrent();
}

void CentreLink::sendPoll()
{
    if (!writable())
        return;
    if (inFlight || !queue.empty()) {
        // The event's own answer supervises the path.
        pollTimer.start(settings.pollEveryMs);
        return;
    }
    dc09::Frame f;
    f.id = std::string(dc09::kNull);
    // NULL frames draw from the same serials as events, so their sequence numbers advance
    // together. No copy is kept: an unanswered NULL isn't repeated, and its ACK does no more than
    // call alive().
    f.sequence = sequenceOf(takeSerial());
    f.receiver = settings.receiver.toStdString();
    f.prefix = settings.prefix.toStdString();
    f.account = settings.account.toStdString();
    f.time = std::time_t(QDateTime::currentSecsSinceEpoch() + offset);
    write(QByteArray::fromStdString(dc09::build(f, settings.key)));
}

void CentreLink::onReadyRead()
{
    while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(4096);
        if (bytes.isEmpty())
            break;
        reader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
    std::string frame;
    // One read may complete several answers or none; the rest of a partial one waits in the reader
    // for more bytes.
    while (reader.pop(&frame)) {
        dc09::Answer a;
        const dc09::Error e = dc09::parse_answer(frame, settings.key, &a);
        if (e != dc09::Error::None) {
            qCWarning(logCentre, "answer of %d bytes ignored: %s", int(frame.size()),
                      dc09::error_text(e));
            continue;
        }
        onAnswer(a);
    }
}

void CentreLink::alive()
{
    lastAnswerTime = QDateTime::currentDateTimeUtc();
    failTimer.start(settings.failAfterMs);
    // pathFailedChanged goes out only on a change, while answered() follows every answer.
    if (failed) {
        failed = false;
        qCInfo(logCentre, "monitoring centre reachable again");
        emit pathFailedChanged(false, lastAnswerTime);
    }
    emit answered();
}

void CentreLink::onFailTimeout()
{
    if (failed)
        return;
    failed = true;
    const QDateTime since = lastAnswerTime.isValid() ? lastAnswerTime : startTime;
    qCWarning(logCentre, "monitoring centre not reachable since %s",
              qPrintable(since.toLocalTime().toString(QStringLiteral("HH:mm:ss"))));
    emit pathFailedChanged(true, since);
}

void CentreLink::onAnswer(const dc09::Answer &a)
{
    // Any well-formed answer shows the path works, even a NAK to a NULL.
    alive();
    if (a.kind == dc09::Answer::Nak) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 newOffset = qint64(a.time) - now;
        if (!inFlight) {
            offset = newOffset;
            return;
        }
        // The first three NAKs each cause an immediate repeat; the fourth doesn't, and the ACK
        // timer already running brings the next one. onAckTimeout() and sendNext() set the count
        // back to 0.
        if (++naks > MaxNaksInARow) {
            // Left to the ACK timeout and its back-off.
            return;
        }
        if (newOffset != offset)
            qCInfo(logCentre, "centre's clock is %lld s from ours: timestamps corrected",
                   static_cast<long long>(newOffset));
        offset = newOffset;
        sendCurrent();
        return;
    }
    if (!inFlight || a.sequence != queue.front().sequence())
        return;  // a late answer to an earlier send, or to a NULL
    ackTimer.stop();
    inFlight = false;
    // Copied and removed before the signals go out: a slot that calls report() finds a consistent
    // queue and may start the next event itself, in which case the closing sendNext() returns at
    // once.
    const Report done = queue.front();
    queue.pop_front();
    if (a.kind == dc09::Answer::Ack) {
        emit acknowledged(done);
    } else {
        qCWarning(logCentre, "the centre did not understand %s %04d; not sent again",
                  dc09::event_code(done.event).name, done.sequence());
        emit refused(done);
    }
    sendNext();
}
