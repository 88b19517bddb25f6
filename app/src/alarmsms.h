// SPDX-License-Identifier: MIT
// The panel's SMS until the SMS daemon confirms them: the alarm SMS of both
// sensor kinds, and slots for trouble reports and the test SMS; and the
// answers to SMS commands, each slot addressed to the phone it answers.
//
// One SMS per kind at a time: a new one is refused while that kind's SMS is
// waiting for a retry or in flight. A send the daemon does not confirm stays
// pending and goes out again when retryNow() is called (the window does so at
// every alarm report of that kind) and otherwise on its own after the retry
// schedule: 10 s, 30 s, 1 min, then every 5 min, to the number applied at
// that moment.
//
// With a store, every new SMS is first put into its outbox (on the store's
// job thread, on the disk before the send starts) and leaves it when the
// daemon confirms it, so one still pending at a power cut goes out after the
// next start (resume()). Sends run on a worker thread; results come back to
// the GUI thread through queued calls. Lives on the GUI thread, and is the
// only writer of the window's SMS line.
#pragma once

#include "nodetypes.h"

#include "panelstore.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class JobThread;
class QTimer;
class SmsSender;

class AlarmSms : public QObject
{
    Q_OBJECT

public:
    // The alarm SMS first, one per kind of sensor (the values are stored).
    enum Kind {
        Presence = int(SensorKind::Presence),
        Gas = int(SensorKind::Gas),
        Trouble = 2,
        Test = 3,
        // Silent: never on the SMS line, so whoever forced the disarm does not see it go.
        Duress = 4,
        // The first of AnswerSlots slots for answers to SMS commands: each goes to the number
        // given with it, not to the alarm number, and is silent on the SMS line.
        Answer = 5
    };
    static constexpr int AnswerSlots = 4;
    static constexpr int Kinds = Answer + AnswerSlots;
    static constexpr Kind kindOf(SensorKind sensor) { return Kind(int(sensor)); }
    static constexpr Kind answerKind(int slot) { return Kind(Answer + slot); }
    static constexpr bool isAnswer(int kind) { return kind >= Answer && kind < Kinds; }

    // store and writer may be null (no outbox); both outlive this object.
    explicit AlarmSms(const QByteArray &host, PanelStore *store = nullptr,
                      JobThread *writer = nullptr, QObject *parent = nullptr);
    // Waits for an SMS in flight (within libtexter's bounds) and takes its
    // result; a pending SMS that never got out is logged (and stays in the
    // outbox for the next start).
    ~AlarmSms() override;

    // Delays in milliseconds between a failed send and the next try; the last
    // one repeats. The default is 10 s, 30 s, 1 min, 5 min.
    void setRetrySchedule(std::vector<int> delaysMs);
    static std::vector<int> defaultRetrySchedule();

    // The number SMS go to, retries included; empty switches sending off and
    // drops a pending SMS at its next try.
    void setNumber(const QString &number);

    // True while `kind` has an SMS in flight or waiting for its next try.
    bool busy(Kind kind) const;
    // Starts the SMS of `kind` with its own text (text()) or the one given
    // to the number set; false when busy(kind) or no number is set. With an
    // outbox, the SMS is committed there in one transaction with its "queued"
    // event and `with` (what decided it, e.g. the episode it alarms), before
    // anything else is written and before the send starts.
    bool send(Kind kind, PanelStore::Change with = {});
    bool send(Kind kind, const QByteArray &text, PanelStore::Change with = {});
    // An answer (isAnswer(kind)) to `phone`, committed and retried like the others, and
    // dropped when the daemon has not confirmed it within expiryMs of now; false when busy.
    bool sendTo(Kind kind, const QString &phone, const QByteArray &text, int64_t expiryMs);
    // The number an answer slot is addressed to while it is busy.
    QString recipient(Kind kind) const;
    // A pending SMS of `kind` that is waiting for its next try goes now.
    void retryNow(Kind kind);
    // An SMS found in the outbox at start: goes now, then on the schedule.
    // One whose send had begun before the stop may have reached the daemon:
    // it goes again with RepeatSuffix. With expiryMs, it is dropped once undelivered that long
    // after it was raised.
    void resume(const PanelStore::OutboxEntry &entry, int64_t expiryMs = 0);
    static constexpr char RepeatSuffix[] = " (repeat after restart)";

    // The SMS line tells why a number was not applied, or that an applied
    // one is not kept across a restart, or that the outbox does not work.
    void showNumberRefused(const QString &number, const QString &problem);
    void showNumberNotKept(const QString &error);
    void showOutboxProblem(const QString &error);

    // The text of the window's SMS line.
    QString statusLine() const { return line; }

    static QByteArray text(Kind kind);
    static QString kindName(Kind kind);

signals:
    void statusChanged(const QString &line);
    // One line for the history: queued, sent, failed, dropped.
    void event(const QString &what);

private slots:
    // Queued by the worker after each send; takes the results it left.
    void collectResults();

private:
    enum class State {
        Idle,
        InFlight,
        Waiting
    };
    struct PerKind {
        State state = State::Idle;
        int failures = 0;
        QByteArray phone;  // of the send in flight
        QByteArray text;
        int64_t raisedMs = 0;
        QTimer *retry = nullptr;
        QString to;  // an answer's number; empty: the alarm number
        int64_t expiresMs = 0;  // an answer undelivered by then is dropped; 0: never
    };

    void dispatch(Kind kind);
    // Drops an answer whose time ran out; true when it did.
    bool expire(Kind kind);
    void onResult(Kind kind, bool sent);
    void setLine(const QString &text);
    // The line for an SMS of `kind`: a silent kind leaves it as it is.
    void setLine(Kind kind, const QString &text);
    static QString delayText(int ms);

    QByteArray host;
    PanelStore *store;
    JobThread *writer;
    QString number;
    std::vector<int> schedule;
    std::array<PerKind, Kinds> kinds;
    QString line;
    bool exiting = false;
    // Results from the worker threads, under their own lock; the queued call
    // that announces them carries no data. Shared with the outbox jobs.
    struct Results {
        std::mutex mutex;
        std::vector<std::pair<Kind, bool>> sends;
        QString outboxError;
    };
    std::shared_ptr<Results> results = std::make_shared<Results>();
    // Shared with the outbox jobs, which hand a committed SMS over to it.
    std::shared_ptr<SmsSender> sender;
};
