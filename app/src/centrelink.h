// SPDX-License-Identifier: MIT
// The panel's link to a monitoring centre (SIA DC-09 over TCP or UDP), in Qt's event loop of the
// thread that made it: nothing here blocks. Events are sent one at a time, in order; each waits
// for the centre's ACK with its sequence number and is sent again with that same number after
// the ACK timeout, the wait doubling up to a bound. A NAK gives the centre's time: the panel
// corrects its timestamps by the offset and sends again. A DUH (not understood) drops the
// event and says so, rather than sending it forever. While idle, a NULL frame every poll period
// keeps the path supervised; any well-formed answer counts as a live path, and the path has
// failed after failAfter without one.
#pragma once

#include "dc09.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

class QSettings;

class CentreLink : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        QString host;
        quint16 port = 0;
        bool udp = false;
        bool contactId = false;  // ADM-CID; SIA-DCS otherwise
        QString account;  // 3-16 hex digits
        QString receiver;  // R field, empty: none
        QString prefix = QStringLiteral("0");  // L field
        dc09::Key key;  // never logged
        int ackTimeoutMs = 10000;
        int maxBackoffMs = 80000;  // the longest wait between two sends of one event
        int pollEveryMs = 90000;
        int failAfterMs = 180000;
        int reconnectMs = 1000;  // TCP: first wait before connecting again, doubling to 30 s
    };

    // Reads the centre/ group: host, port, transport (tcp or udp), format (SIA-DCS or
    // ADM-CID), account, receiver, prefix, keyFile, ackTimeout, pollEvery and failAfter (in
    // seconds). False when centre/host is empty (*problem empty: the link is off) or a setting
    // cannot be used (*problem says which; never the key).
    static bool readSettings(const QSettings &settings, Settings *out, QString *problem);

    // One event owed to the centre. serial 0 and timeUtc -1 are given by report().
    struct Report {
        qint64 serial = 0;  // the count of numbered frames; the sequence number derives from it
        dc09::Event event = dc09::Event::ManualTest;
        int number = 0;  // zone or user
        qint64 timeUtc = -1;  // when it happened, seconds since the epoch
        int sequence() const { return sequenceOf(serial); }
    };
    // 0001-9999, then 0001 again.
    static int sequenceOf(qint64 serial) { return serial <= 0 ? 0 : int((serial - 1) % 9999) + 1; }

    explicit CentreLink(Settings settings, QObject *parent = nullptr);
    ~CentreLink() override;

    // Connects (TCP) or opens the socket (UDP) and starts supervision.
    void start();
    // Serials: events and NULL frames take theirs from one count, so that no two frames in a
    // row share a sequence number (a centre drops the second as a duplicate). The count
    // survives a restart through serialsReserved(): the panel keeps the highest serial
    // reserved, and the next run goes on after it (resumeSerials).
    void resumeSerials(qint64 used);
    qint64 takeSerial();
    // Queues an event behind those owed; the report as queued (its sequence number and time
    // given when they were not). A report that comes back from a store keeps its own.
    Report report(Report r);

    int owed() const { return int(queue.size()); }
    bool pathFailed() const { return failed; }
    // The last well-formed answer (invalid before the first).
    QDateTime lastAnswer() const { return lastAnswerTime; }
    // When start() was called (invalid before).
    QDateTime startedAt() const { return startTime; }
    // Seconds added to the panel's clock in timestamps, from the centre's last NAK.
    qint64 clockOffset() const { return offset; }

signals:
    void acknowledged(const CentreLink::Report &r);
    // The centre did not understand the event (DUH); it is not sent again.
    void refused(const CentreLink::Report &r);
    // No well-formed answer for failAfter (since: the last answer, or the start).
    void pathFailedChanged(bool failed, const QDateTime &since);
    // Any well-formed answer came.
    void answered();
    // Every frame written, for the log of the tests and the simulator's timeline.
    void frameSent(const QByteArray &frame);
    // Serials up to upTo may be used from now on: keep it before they are.
    void serialsReserved(qint64 upTo);

private:
    // The frame the event is sent as now.
    QByteArray frameOf(const Report &r) const;
    void connectNow();
    void onConnected();
    void onDisconnected();
    void onReadyRead();
    void onAnswer(const dc09::Answer &a);
    void sendNext();
    void sendCurrent();
    void onAckTimeout();
    void sendPoll();
    void onFailTimeout();
    void alive();
    bool writable() const;
    void write(const QByteArray &frame);

    Settings settings;
    QAbstractSocket *socket = nullptr;
    dc09::FrameReader reader;
    std::deque<Report> queue;
    bool inFlight = false;  // queue.front() was sent and waits for its answer
    int attempts = 0;
    int naks = 0;  // NAKs in a row for the event in flight
    qint64 serialCount = 0;
    qint64 reservedUpTo = 0;
    qint64 offset = 0;
    bool failed = false;
    QDateTime lastAnswerTime;
    QDateTime startTime;
    int reconnectWaitMs = 0;
    QTimer ackTimer;
    QTimer pollTimer;
    QTimer failTimer;
    QTimer reconnectTimer;
};

Q_DECLARE_METATYPE(CentreLink::Report)
