// SPDX-License-Identifier: MIT
// The panel's SMS until the SMS daemon confirms them: the alarm SMS of both
// sensor kinds, and slots for trouble reports and the test SMS; and the
// answers to SMS commands, each slot addressed to the phone it answers.
//
// Alarm, trouble and duress SMS go to the applied number and to each number of alarmpanel
// --sms-to (setRecipients()): every recipient has a slot of its own per kind, addressed to its
// number, with its own retries and its own worker lane, so that one recipient's failing phone
// never holds back the SMS of another. The SMS line and the history name the recipients still
// owed. Without recipients the kinds have one slot each, as below.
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
#include <QStringList>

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
    // The alarm SMS first, one per kind of sensor (the values are stored). An int underneath:
    // every slot below Kinds is a valid Kind. The enumerators alone make only 0 .. 15 valid,
    // which leaves out most recipients' slots (all of trouble's and duress's).
    enum Kind : int {
        Presence = int(SensorKind::Presence),
        Gas = int(SensorKind::Gas),
        Trouble = 2,
        Test = 3,
        // Silent: never on the SMS line, so whoever forced the disarm does not see it go.
        Duress = 4,
        // The first of AnswerSlots slots for answers to SMS commands: each goes to the number
        // given with it, not to the alarm number, and is silent on the SMS line.
        Answer = 5,
        // The first of the recipients' slots: MaxRecipients for each kind that goes to them
        // (goesToRecipients), each addressed to its number; they are the kind's on the SMS line.
        Recipient = 9
    };
    static constexpr int AnswerSlots = 4;
    // Numbers added with alarmpanel --sms-to.
    static constexpr int MaxRecipients = 5;
    static constexpr int Kinds = Recipient + 4 * MaxRecipients;
    static constexpr Kind kindOf(SensorKind sensor) { return Kind(int(sensor)); }
    static constexpr Kind answerKind(int slot) { return Kind(Answer + slot); }
    static constexpr bool isAnswer(int kind) { return kind >= Answer && kind < Recipient; }
    static constexpr bool isRecipientSlot(int kind) { return kind >= Recipient && kind < Kinds; }
    // The kinds that go to the recipients too: alarms, trouble and duress.
    static constexpr bool goesToRecipients(Kind kind)
    {
        return kind == Presence || kind == Gas || kind == Trouble || kind == Duress;
    }
    // A recipient's slot (0 .. MaxRecipients-1) of such a kind, and the kind of any slot.
    static constexpr Kind recipientKind(Kind kind, int slot)
    {
        return Kind(Recipient + (kind == Duress ? 3 : int(kind)) * MaxRecipients + slot);
    }
    static constexpr Kind baseKind(int kind)
    {
        if (!isRecipientSlot(kind))
            return Kind(kind);
        const int family = (kind - Recipient) / MaxRecipients;
        return family == 3 ? Duress : Kind(family);
    }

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
    // drops a pending SMS at its next try (the recipients' too).
    void setNumber(const QString &number);
    // The numbers of alarmpanel --sms-to (at most MaxRecipients are used); one that is the
    // alarm number is left out. A pending SMS to a number no longer on the list is dropped.
    void setRecipients(const std::vector<QString> &numbers);

    // True while `kind` has an SMS in flight or waiting for its next try; for a kind that
    // goes to the recipients, while the alarm number's and every recipient's have one.
    bool busy(Kind kind) const;
    // Starts the SMS of `kind` with its own text (text()) or the one given
    // to the number set, and for a kind that goes to the recipients to each of them whose
    // slot is free; false when none started (busy(kind)) or no number is set. *skipped,
    // when given, gets the numbers whose last SMS of the kind is still pending. With an
    // outbox, each SMS is committed there in one transaction with its "queued"
    // event (the first one also with `with`: what decided it, e.g. the episode it alarms),
    // before anything else is written and before its send starts.
    bool send(Kind kind, PanelStore::Change with = {});
    bool send(Kind kind, const QByteArray &text, PanelStore::Change with = {},
              QStringList *skipped = nullptr);
    // An answer (isAnswer(kind)) to `phone`, committed and retried like the others, and
    // dropped when the daemon has not confirmed it within expiryMs of now; false when busy.
    bool sendTo(Kind kind, const QString &phone, const QByteArray &text, int64_t expiryMs);
    // The number an answer or recipient slot is addressed to while it is busy.
    QString recipient(Kind kind) const;
    // A pending SMS of `kind` (and of its recipients) that is waiting for its next try goes now.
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
        QString to;  // an answer's or a recipient's number; empty: the alarm number
        int64_t expiresMs = 0;  // an answer undelivered by then is dropped; 0: never
    };

    // One slot's SMS (send()'s work for the alarm number, an answer or one recipient).
    bool sendOne(Kind kind, const QByteArray &text, PanelStore::Change with);
    void dispatch(Kind kind);
    // Drops an answer whose time ran out; true when it did.
    bool expire(Kind kind);
    // Drops the slot's pending SMS: why, for the log, the history and the SMS line.
    void drop(Kind kind, const QString &why);
    // Slots addressed to a number of their own (answers, recipients).
    static constexpr bool addressed(int kind) { return isAnswer(kind) || isRecipientSlot(kind); }
    // The recipient's slot of `kind` for a new SMS to phone: the one preferred when free, else
    // another free one; -1 when none is free or the phone's last SMS is still pending.
    int freeSlot(Kind kind, const QString &phone, int preferred) const;
    // The worker lane of a slot: the alarm number's, answers and tests share lane 0.
    static int laneOf(Kind kind);
    bool isRecipient(const QString &phone) const;
    // "; owed to 200, 300": the numbers whose SMS of the slot's kind is pending, but for the
    // slot's own; empty when there are none.
    QString owedText(Kind kind) const;
    // The failure text names the number when SMS of the kind go to several.
    bool several(Kind kind) const;
    void onResult(Kind kind, bool sent);
    void setLine(const QString &text);
    // The line for an SMS of `kind`: a silent kind leaves it as it is.
    void setLine(Kind kind, const QString &text);
    static QString delayText(int ms);

    QByteArray host;
    PanelStore *store;
    JobThread *writer;
    QString number;
    std::vector<QString> recipients;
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
