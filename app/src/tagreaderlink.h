// SPDX-License-Identifier: MIT
// The panel's RFID reader: libtagreader's 125 kHz reader or scan gun on one device, its texts
// turned into presentations (tagpresence.h), and its health on a status line.
//
// The driver's callback runs on the driver's monitor thread and only posts the text to this
// object's thread (at most 64 texts wait; more are dropped). Register and unregister are called
// on this object's thread alone, never from inside a callback of this or another library (the
// headers' rule: an unregister of one library inside the other's callback may wait forever).
//
// A device that does not open, hangs up (an unplugged adapter: the driver's monitor ends, which
// a check each second sees) or babbles (TagPresence) is closed, gives the status line and one
// event for the history per kind of trouble, and is opened again every 10 s; the first good
// opening after trouble gives one more event. A new presentation waits 50 ms before it counts:
// a second identifier or garbage in that time is noise, and neither counts (a babbling line
// thus costs no wrong codes).
//
// One link at a time per process (the drivers are the library's, one of each kind). Lives on the
// GUI thread; every signal is emitted there.
#pragma once

#include "tagpresence.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class QTimer;

class TagReaderLink : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Rfid125k,
        ScanGun
    };
    static constexpr int ReopenMs = 10000;
    static constexpr int CheckMs = 1000;
    static constexpr int SettleMs = 50;
    static constexpr int MaxWaiting = 64;

    // clock: ms since the epoch, for the repeats and the babbling (the core's).
    TagReaderLink(Kind kind, const QByteArray &device, std::function<int64_t()> clock,
                  QObject *parent = nullptr);
    // Unregisters: no callback runs once it returns.
    ~TagReaderLink() override;

    // Opens the reader (once; later openings are the link's own).
    void start();
    // "Tag reader: reading", "... absent, retrying" (the device does not open), "... hung up,
    // retrying", "... garbage, retrying" (opened again every 10 s): short, as the line shares its
    // row with the gateway's; the history and the log name the device.
    QString line() const { return status; }
    // True while the driver's monitor reads the device.
    bool reading() const { return health == Health::Reading; }
    // Tests: the pause before the next opening, and the texts taken so far.
    void setReopenMs(int ms);
    int textsTaken() const { return taken; }

    static const char *kindWord(Kind kind);

signals:
    void presented(const QByteArray &tag);
    void lineChanged(const QString &line);
    // Trouble raised or cleared, for the history.
    void event(const QString &what);

private:
    enum class Health {
        Closed,
        Reading,
        NotOpen,
        HungUp,
        Babbling
    };
    static void callback(const char *text, uint32_t run);
    void open();
    void close();
    void check();
    void trouble(Health why);
    void show(const QString &line);
    void text(const QByteArray &got, uint32_t run);
    void take(const QByteArray &got);
    void settled();

    const Kind kind;
    const QByteArray device;
    std::function<int64_t()> clock;
    Health health = Health::Closed;
    // The trouble last recorded; Closed when none (or it was cleared).
    Health recorded = Health::Closed;
    uint32_t generation = 0;
    int taken = 0;
    TagPresence presence;
    QByteArray pendingLine;  // a scan gun's line so far
    QByteArray held;  // a new presentation, settling
    QString status;
    QTimer *reopenTimer = nullptr;
    QTimer *checkTimer = nullptr;
    QTimer *settleTimer = nullptr;
    QTimer *lineTimer = nullptr;
    // Texts the callback posted and this thread has not taken yet.
    std::atomic<int> waiting{0};
};
