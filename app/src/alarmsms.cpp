// SPDX-License-Identifier: MIT
#include "alarmsms.h"

#include "jobthread.h"
#include "logging.h"
#include "smssender.h"

#include <QDateTime>
#include <QTime>
#include <QTimer>

#include <algorithm>

// Keeps one slot per kind of SMS, plus recipient slots for the kinds that go to more phones, and
// retries until the SMS daemon confirms. A slot goes from Idle to InFlight, then back to Idle on
// success or to Waiting, whose timer calls dispatch again. With a store and a writer, sendOne has
// the SMS written to the outbox before the sender gets it; otherwise dispatch sends it directly.
// The sender reports from its worker thread into the mutex-guarded results, which collectResults
// applies to the slots on the GUI thread. After a restart, resume refills slots from the outbox.
static_assert(SmsSender::Kinds == AlarmSms::Kinds, "the sender holds one SMS of every kind");

namespace {

const char PresenceAlarmText[] = "Some body crack into your house!!!";
const char GasAlarmText[] = "Gas leaking!!!";
const char TestText[] = "Alarm panel test message";

}  // namespace

// The store and the writer are used as a pair: if either is null, both members become null and the
// SMS live in memory alone. Later code can therefore test just one of them before it uses both.
AlarmSms::AlarmSms(const QByteArray &host_, PanelStore *store_, JobThread *writer_, QObject *parent)
    : QObject(parent),
      host(host_),
      store(writer_ ? store_ : nullptr),
      writer(store_ ? writer_ : nullptr),
      schedule(defaultRetrySchedule()),
      line(tr("SMS: none sent yet"))
{
    for (int k = 0; k < Kinds; ++k) {
        QTimer *timer = new QTimer(this);
        // Single shot, because the delay grows with the failures: onResult picks the next one and
        // starts the timer again.
        timer->setSingleShot(true);
        const Kind kind = Kind(k);
        connect(timer, &QTimer::timeout, this, [this, kind] { dispatch(kind); });
        kinds[size_t(k)].retry = timer;
    }
    // Runs on the worker thread. A confirmed SMS leaves the outbox there and
    // then, before anything else can happen to it. The result crosses to the
    // GUI thread; the destructor stops the worker and takes what it left
    // itself, so nothing depends on an event loop that may have ended.
    PanelStore *outbox = store;
    const auto done = [this, outbox](int kind, int64_t raisedMs, bool sent) {
        QString error;
        bool kept = true;
        // A send that ended without the confirmation is no longer under way.
        if (!sent && outbox && outbox->isOpen())
            outbox->markSending(kind, raisedMs, false);
        if (sent && outbox && outbox->isOpen()) {
            // The entry is named by kind and time raised, so a newer SMS in the same slot is not
            // removed in its place. A delivered gas or intrusion SMS also reports its episode,
            // under the base kind even when a recipient's slot carried it.
            PanelStore::Change delivered;
            delivered.remove.emplace_back(kind, raisedMs);
            const Kind base = baseKind(kind);
            if (base == Presence || base == Gas)
                delivered.deliveredEpisodes.push_back(base);
            kept = outbox->commit(delivered, &error);
            // Never sent again while the panel runs; the store writes it with its next write.
            if (!kept)
                outbox->commitLater(delivered);
        }
        if (!kept)
            qCCritical(logSms, "SMS outbox: %s", qPrintable(error));
        {
            std::lock_guard<std::mutex> lock(results->mutex);
            results->sends.emplace_back(Kind(kind), sent);
            if (!kept)
                results->outboxError = error;
        }
        // Queued, so the slots change on the GUI thread alone and never inside the sender's
        // callback. One call may take several results; a later call then finds the list empty and
        // does nothing.
        QMetaObject::invokeMethod(this, "collectResults", Qt::QueuedConnection);
    };
    // A send that begins is marked: after a crash, its SMS may have reached the daemon.
    const auto starting = [outbox](int kind, int64_t raisedMs) {
        if (outbox && outbox->isOpen())
            outbox->markSending(kind, raisedMs);
    };
    sender = std::make_shared<SmsSender>(done, starting);
}

// The order matters: exiting keeps onResult from starting retry timers, stop() ends the callbacks
// that use this object, and collectResults then takes in the last results directly. A slot that is
// still not Idle after that holds an SMS without confirmation.
AlarmSms::~AlarmSms()
{
    exiting = true;
    sender->stop();  // waits for the SMS in flight
    collectResults();
    for (int k = 0; k < Kinds; ++k) {
        if (kinds[size_t(k)].state == State::Idle)
            continue;
        if (store)
            qCWarning(logSms, "%s SMS not confirmed by the SMS daemon at exit; kept in the outbox",
                      qPrintable(kindName(Kind(k))));
        else
            qCWarning(logSms, "%s SMS dropped at exit, never confirmed by the SMS daemon",
                      qPrintable(kindName(Kind(k))));
    }
}

std::vector<int> AlarmSms::defaultRetrySchedule()
{
    return {10 * 1000, 30 * 1000, 60 * 1000, 5 * 60 * 1000};
}

// An empty list is ignored, because dispatch reads schedule.back() and onResult reads
// schedule.size() - 1: at least one delay must exist.
void AlarmSms::setRetrySchedule(std::vector<int> delaysMs)
{
    if (!delaysMs.empty())
        schedule = std::move(delaysMs);
}

// Nothing is sent from here. An SMS in flight keeps the phone it was given, while a waiting one to
// the alarm number reads the new number at its next dispatch, or is dropped there if the number is
// now empty.
void AlarmSms::setNumber(const QString &number_)
{
    number = number_;
}

// Empty numbers are left out and the list is cut at MaxRecipients, the number of slots that
// freeSlot searches for a kind.
void AlarmSms::setRecipients(const std::vector<QString> &numbers)
{
    std::vector<QString> list;
    for (const QString &n : numbers)
        if (int(list.size()) < MaxRecipients && !n.isEmpty())
            list.push_back(n);
    if (list != recipients) {
        QStringList shown;
        for (const QString &n : list)
            shown << n;
        qCInfo(logSms, "alarm and trouble SMS also to: %s",
               shown.isEmpty() ? "no other number" : qPrintable(shown.join(QStringLiteral(", "))));
    }
    recipients = std::move(list);
    // A pending SMS to a number taken off the list goes no more.
    for (int k = Recipient; k < Kinds; ++k) {
        const PerKind &slot = kinds[size_t(k)];
        // The new list must be in place by now, since dispatch looks the phone up in it and drops
        // the SMS when it is gone. An SMS in flight is left alone; if it fails, its next dispatch
        // drops it.
        if (slot.state == State::Waiting && !isRecipient(slot.to))
            dispatch(Kind(k));
    }
}

bool AlarmSms::isRecipient(const QString &phone) const
{
    return std::find(recipients.begin(), recipients.end(), phone) != recipients.end();
}

// For a kind that goes to recipients, a taken slot of its own is not enough: the kind counts as
// busy only when no recipient could be given a new SMS either. While the alarm number's SMS waits
// for a retry, a new alarm can thus still reach a recipient whose last one was delivered.
bool AlarmSms::busy(Kind kind) const
{
    if (kinds[size_t(kind)].state == State::Idle)
        return false;
    if (!goesToRecipients(kind))
        return true;
    for (size_t i = 0; i < recipients.size(); ++i)
        if (recipients[i] != number && freeSlot(kind, recipients[i], int(i)) >= 0)
            return false;
    return true;
}

// Returns the column for a new SMS to this phone, or -1 when all are taken or the phone still has
// an SMS of this kind pending. The preferred column wins, otherwise the lowest free one: with
// columns 0 and 1 idle and 1 preferred, free becomes 0 and then 1. The loop runs to the end even
// after finding a free column, because a later one may hold the phone.
int AlarmSms::freeSlot(Kind kind, const QString &phone, int preferred) const
{
    int free = -1;
    for (int i = 0; i < MaxRecipients; ++i) {
        const PerKind &slot = kinds[size_t(recipientKind(kind, i))];
        if (slot.state == State::Idle) {
            if (free < 0 || i == preferred)
                free = i;
        } else if (slot.to == phone) {
            return -1;
        }
    }
    return free;
}

// Lane 0 carries the SMS that are not in a recipient's slot. Recipient itself gives lane 1,
// Recipient + 1 lane 2, and Recipient + MaxRecipients comes round to lane 1 again.
int AlarmSms::laneOf(Kind kind)
{
    // A recipient's slots share the lane of their column, and so do mostly its number's SMS.
    return isRecipientSlot(kind) ? 1 + (kind - Recipient) % MaxRecipients : 0;
}

// Trouble, duress and answer SMS have no fixed text and give an empty one, so their callers pass
// the text themselves. A recipient's slot has the text of its base kind.
QByteArray AlarmSms::text(Kind kind)
{
    switch (kind) {
    case Gas:
        return QByteArray(GasAlarmText);
    case Presence:
        return QByteArray(PresenceAlarmText);
    case Test:
        return QByteArray(TestText);
    case Trouble:
    case Duress:
    case Answer:
    case Recipient:
        break;
    }
    return isRecipientSlot(kind) ? text(baseKind(kind)) : QByteArray();
}

bool AlarmSms::send(Kind kind, PanelStore::Change with)
{
    return send(kind, text(kind), std::move(with));
}

// Returns true when at least one SMS was started. Phones that could not be given one are added to
// skipped, if the caller passed it. Without an alarm number the recipients get nothing either, as
// the call ends with sendOne.
bool AlarmSms::send(Kind kind, const QByteArray &text_, PanelStore::Change with,
                    QStringList *skipped)
{
    if (!goesToRecipients(kind) || number.isEmpty())
        return sendOne(kind, text_, std::move(with));
    // The alarm number first, then each recipient in the slot of its own column when free.
    bool started = sendOne(kind, text_, with);
    if (!started && skipped)
        *skipped << number;
    for (size_t i = 0; i < recipients.size(); ++i) {
        const QString &phone = recipients[i];
        if (phone == number)
            continue;
        const int slot = freeSlot(kind, phone, int(i));
        if (slot < 0) {
            if (skipped)
                *skipped << phone;
            continue;
        }
        PerKind &k = kinds[size_t(recipientKind(kind, slot))];
        // Set before sendOne, which reads the phone of a recipient's slot from here.
        k.to = phone;
        // What decided the SMS is written once, with the first one.
        if (sendOne(recipientKind(kind, slot), text_, started ? PanelStore::Change{} : with))
            started = true;
        else
            k.to.clear();
    }
    return started;
}

bool AlarmSms::sendTo(Kind kind, const QString &phone, const QByteArray &text_, int64_t expiryMs)
{
    if (!isAnswer(kind) || busy(kind) || phone.isEmpty())
        return false;
    PerKind &k = kinds[size_t(kind)];
    k.to = phone;
    if (!send(kind, text_)) {
        k.to.clear();
        return false;
    }
    // Set after the send, because sendOne resets it to 0, which means no expiry. The time counts
    // from raisedMs, which sendOne has just set.
    k.expiresMs = k.raisedMs + expiryMs;
    return true;
}

// The phone may stay in the slot after delivery, so an Idle slot is answered with an empty string.
QString AlarmSms::recipient(Kind kind) const
{
    const PerKind &k = kinds[size_t(kind)];
    return k.state == State::Idle ? QString() : k.to;
}

// Fills one slot and starts its SMS; false when the slot is taken or there is no phone to send to.
// The caller's change travels with the SMS: its events and the outbox entry are committed
// together, or, without a writer, its events are emitted here.
bool AlarmSms::sendOne(Kind kind, const QByteArray &text_, PanelStore::Change with)
{
    PerKind &k = kinds[size_t(kind)];
    const QString phone = addressed(kind) ? k.to : number;
    if (k.state != State::Idle || phone.isEmpty())
        return false;
    k.failures = 0;
    k.text = text_;
    // Together with the kind, this time identifies the SMS in the outbox, both when it is marked
    // as being sent and when it is removed.
    k.raisedMs = QDateTime::currentMSecsSinceEpoch();
    k.expiresMs = 0;
    qCInfo(logSms, "%s SMS to %s queued", qPrintable(kindName(kind)), qPrintable(phone));
    // Appended last, so the history shows what led to the SMS before the SMS itself.
    with.events.emplace_back(k.raisedMs, tr("%1 SMS to %2 queued").arg(kindName(kind), phone));
    if (!writer) {
        for (const auto &e : with.events)
            emit event(e.what);
        dispatch(kind);
        return true;
    }
    // Into the outbox first, on the disk before the send starts; the job
    // hands the SMS to the sender once it is there.
    k.phone = phone.toLatin1();
    // Taken before the job is posted: a second send of this kind is refused meanwhile, and
    // onResult accepts a result only for a slot in flight.
    k.state = State::InFlight;
    setLine(kind, tr("SMS (%1): sending to %2").arg(kindName(kind), QString::fromLatin1(k.phone)));
    // Marked as being sent already: the send begins right after the commit.
    const PanelStore::OutboxEntry entry{int(kind), k.raisedMs, k.text, true,
                                        addressed(kind) ? k.phone : QByteArray()};
    with.put.push_back(entry);
    PanelStore *outbox = store;
    std::shared_ptr<SmsSender> to = sender;
    const QByteArray smsHost = host;
    const QByteArray toPhone = k.phone;
    const int lane = laneOf(kind);
    std::shared_ptr<Results> sink = results;
    // The job captures no pointer to this object; the shared pointers keep the sender and the
    // results alive until it has run.
    writer->post([outbox, to, sink, with, entry, smsHost, toPhone, lane] {
        // In the order posted, after the events recorded before the decision:
        // the history tells what happened in its order.
        QString error;
        // An outbox that cannot be opened or written does not hold the SMS back: it still goes to
        // the sender below. A failed commit leaves its error in the results, which collectResults
        // shows once it next runs.
        if (outbox->open(nullptr) && !outbox->commit(with, &error)) {
            qCCritical(logSms, "SMS outbox: %s", qPrintable(error));
            std::lock_guard<std::mutex> lock(sink->mutex);
            sink->outboxError = error;
        }
        // Refused only once the sender has stopped: the SMS then waits in
        // the outbox for the next start.
        to->send(entry.kind, smsHost, toPhone, entry.text, entry.raisedMs, lane);
    });
    return true;
}

// Puts an SMS from the outbox back into its slot with the time it was first raised, so a
// confirmation removes the same entry. The entry is skipped if its kind is out of range, its slot
// is taken or it lacks the phone its kind needs.
void AlarmSms::resume(const PanelStore::OutboxEntry &entry, int64_t expiryMs)
{
    if (entry.kind < 0 || entry.kind >= Kinds)
        return;
    const Kind kind = Kind(entry.kind);
    PerKind &k = kinds[size_t(kind)];
    if (k.state != State::Idle)
        return;
    k.failures = 0;
    k.text = entry.text;
    // The suffix is added once, however often the panel stops during a send.
    if (entry.sending && !k.text.endsWith(RepeatSuffix)) {
        k.text += RepeatSuffix;
        qCWarning(logSms,
                  "%s SMS raised at %s was being sent at the stop; it goes again marked "
                  "as a possible repeat",
                  qPrintable(kindName(kind)),
                  qPrintable(QDateTime::fromMSecsSinceEpoch(entry.raisedMs).toString(Qt::ISODate)));
    }
    k.raisedMs = entry.raisedMs;
    k.to = addressed(kind) ? QString::fromLatin1(entry.phone) : QString();
    // Counted from the time raised, not from the restart. Raised at 10:00 with 600000 ms allowed,
    // the SMS expires at 10:10; after a restart at 10:15 the dispatch below drops it at once.
    k.expiresMs = expiryMs > 0 ? entry.raisedMs + expiryMs : 0;
    if (addressed(kind) && k.to.isEmpty())
        return;
    k.state = State::Waiting;
    qCInfo(logSms, "%s SMS raised at %s taken from the outbox", qPrintable(kindName(kind)),
           qPrintable(QDateTime::fromMSecsSinceEpoch(entry.raisedMs).toString(Qt::ISODate)));
    dispatch(kind);
}

// Sends waiting SMS now, those in the recipients' slots included. The failure count stays, so
// another failure goes on with the longer delays.
void AlarmSms::retryNow(Kind kind)
{
    if (goesToRecipients(kind))
        for (int i = 0; i < MaxRecipients; ++i)
            retryNow(recipientKind(kind, i));
    PerKind &k = kinds[size_t(kind)];
    if (k.state != State::Waiting)
        return;
    // dispatch does not turn an Idle slot away, so a timer left running could send an SMS again
    // after its confirmation.
    k.retry->stop();
    dispatch(kind);
}

// True when the SMS was too old and has been given up; its slot is then Idle and the removal from
// the outbox is posted to the writer. An expiresMs of 0 never expires.
bool AlarmSms::expire(Kind kind)
{
    PerKind &k = kinds[size_t(kind)];
    if (k.expiresMs == 0 || QDateTime::currentMSecsSinceEpoch() < k.expiresMs)
        return false;
    qCWarning(logSms, "%s SMS to %s dropped: not delivered in time", qPrintable(kindName(kind)),
              qPrintable(k.to));
    emit event(tr("%1 SMS to %2 dropped: not delivered in time").arg(kindName(kind), k.to));
    if (writer) {
        PanelStore *outbox = store;
        const int slot = int(kind);
        writer->post([outbox, slot] { outbox->remove(slot, nullptr); });
    }
    k.state = State::Idle;
    k.expiresMs = 0;
    return true;
}

void AlarmSms::drop(Kind kind, const QString &why)
{
    PerKind &k = kinds[size_t(kind)];
    k.retry->stop();
    k.state = State::Idle;
    qCWarning(logSms, "%s SMS to %s dropped: %s", qPrintable(kindName(kind)), qPrintable(k.to),
              qPrintable(why));
    emit event(tr("%1 SMS to %2 dropped: %3").arg(kindName(kind), k.to, why) + owedText(kind));
    setLine(kind, tr("SMS (%1): not sent to %2, %3").arg(kindName(kind), k.to, why));
    if (writer) {
        PanelStore *outbox = store;
        const int slot = int(kind);
        writer->post([outbox, slot] { outbox->remove(slot, nullptr); });
    }
}

// Starts a try for the SMS in the slot, from the retry timer, retryNow, resume, or sendOne when
// there is no writer. The phone is settled again on each try, so a changed number or recipient
// list takes effect between tries.
void AlarmSms::dispatch(Kind kind)
{
    PerKind &k = kinds[size_t(kind)];
    if (k.state == State::InFlight || expire(kind))
        return;
    if (isRecipientSlot(kind)) {
        // Its number may have been taken off the list, or SMS switched off, meanwhile.
        if (number.isEmpty()) {
            drop(kind, tr("no number applied"));
            return;
        }
        if (!isRecipient(k.to)) {
            drop(kind, tr("no longer a recipient"));
            return;
        }
        k.phone = k.to.toLatin1();
    } else if (isAnswer(kind)) {
        k.phone = k.to.toLatin1();
    } else if (number.isEmpty()) {
        // The user switched SMS off: a pending SMS has nobody to go to.
        if (k.state == State::Waiting) {
            qCWarning(logSms, "%s SMS dropped: no number applied", qPrintable(kindName(kind)));
            emit event(tr("%1 SMS dropped: no number applied").arg(kindName(kind)));
            setLine(kind, tr("SMS (%1): not sent, no number applied").arg(kindName(kind)));
            if (writer) {
                PanelStore *outbox = store;
                const int slot = int(kind);
                writer->post([outbox, slot] { outbox->remove(slot, nullptr); });
            }
        }
        k.state = State::Idle;
        return;
    } else {
        k.phone = number.toLatin1();
    }
    if (!sender->send(int(kind), host, k.phone, k.text, k.raisedMs, laneOf(kind))) {
        // Cannot happen while the states agree; keep the SMS pending.
        k.state = State::Waiting;
        k.retry->start(schedule.back());
        return;
    }
    // The result cannot get in before this line: it comes through a queued call, which runs after
    // control returns to the event loop.
    k.state = State::InFlight;
    if (k.failures > 0)
        qCInfo(logSms, "%s SMS to %s: try %d", qPrintable(kindName(kind)),
               qPrintable(QString::fromLatin1(k.phone)), k.failures + 1);
    setLine(kind, tr("SMS (%1): sending to %2").arg(kindName(kind), QString::fromLatin1(k.phone)));
}

void AlarmSms::collectResults()
{
    std::vector<std::pair<Kind, bool>> ready;
    QString error;
    {
        // Swapped out under the lock and handled outside it, so the worker thread does not wait
        // while the signals sent by onResult run.
        std::lock_guard<std::mutex> lock(results->mutex);
        ready.swap(results->sends);
        error.swap(results->outboxError);
    }
    for (const auto &r : ready)
        onResult(r.first, r.second);
    if (!error.isEmpty())
        showOutboxProblem(error);
}

void AlarmSms::onResult(Kind kind, bool sent)
{
    PerKind &k = kinds[size_t(kind)];
    if (k.state != State::InFlight)
        return;
    if (sent) {
        k.state = State::Idle;
        k.failures = 0;
        const QString at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        qCInfo(logSms, "%s SMS to %s sent", qPrintable(kindName(kind)),
               qPrintable(QString::fromLatin1(k.phone)));
        emit event(tr("%1 SMS to %2 sent").arg(kindName(kind), QString::fromLatin1(k.phone)) +
                   owedText(kind));
        setLine(
            kind,
            tr("SMS (%1): sent to %2 at %3").arg(kindName(kind), QString::fromLatin1(k.phone), at));
        return;
    }
    // TEXTER_SendSMS tells only that the daemon did not confirm: refused or
    // no connection, no answer in time, or an answer other than success.
    k.state = State::Waiting;
    // The slot stays Waiting without a timer, and the destructor then reports it as not confirmed.
    if (exiting) {
        qCWarning(logSms, "%s SMS to %s not sent (the SMS daemon did not confirm it)",
                  qPrintable(kindName(kind)), qPrintable(QString::fromLatin1(k.phone)));
        return;
    }
    // The last delay repeats for good. With the default schedule, the tries follow after 10 s, 30
    // s, 60 s and then 5 min each time, as failures goes 0, 1, 2, 3 and beyond.
    const int delay = schedule[size_t(std::min<size_t>(size_t(k.failures), schedule.size() - 1))];
    ++k.failures;
    k.retry->start(delay);
    qCWarning(logSms, "%s SMS to %s not sent (the SMS daemon did not confirm it), next try in %s",
              qPrintable(kindName(kind)), qPrintable(QString::fromLatin1(k.phone)),
              qPrintable(delayText(delay)));
    emit event(tr("%1 SMS to %2 failed (the SMS daemon did not confirm it)")
                   .arg(kindName(kind), QString::fromLatin1(k.phone)) +
               owedText(kind));
    if (several(kind))
        setLine(kind, tr("SMS (%1): not sent to %2 (SMS daemon did not confirm), next try in %3")
                          .arg(kindName(kind), QString::fromLatin1(k.phone), delayText(delay)));
    else
        setLine(kind, tr("SMS (%1): not sent (SMS daemon did not confirm), next try in %2")
                          .arg(kindName(kind), delayText(delay)));
}

void AlarmSms::showNumberRefused(const QString &number_, const QString &problem)
{
    setLine(tr("SMS: %1 not applied: %2").arg(number_, problem));
}

void AlarmSms::showNumberNotKept(const QString &error)
{
    setLine(tr("SMS: number applied but not kept across a restart (%1)").arg(error));
}

void AlarmSms::showOutboxProblem(const QString &error)
{
    setLine(tr("SMS outbox: not kept across a restart (%1)").arg(error));
}

// Duress and answer SMS leave the status line as it was, so the screen does not show that one is
// being sent.
void AlarmSms::setLine(Kind kind, const QString &text_)
{
    if (baseKind(kind) != Duress && !isAnswer(kind))
        setLine(text_ + owedText(kind));
}

// Names the other phones whose SMS of the same base kind is still pending, each once. Index -1
// stands for the alarm number's slot, the rest for the recipients' columns. When the alarm
// number's gas SMS is sent while one recipient's waits, the text ends with "; owed to" and that
// recipient's phone.
QString AlarmSms::owedText(Kind kind) const
{
    const Kind base = baseKind(kind);
    if (!goesToRecipients(base))
        return QString();
    QStringList owed;
    for (int i = -1; i < MaxRecipients; ++i) {
        const Kind slot = i < 0 ? base : recipientKind(base, i);
        const PerKind &k = kinds[size_t(slot)];
        const QString phone = QString::fromLatin1(k.phone);
        if (slot != kind && k.state != State::Idle && !owed.contains(phone))
            owed << phone;
    }
    return owed.isEmpty() ? QString() : tr("; owed to %1").arg(owed.join(QStringLiteral(", ")));
}

bool AlarmSms::several(Kind kind) const
{
    return isRecipientSlot(kind) || (goesToRecipients(kind) && !recipients.empty());
}

// Emits only on a change, so repeating the same text does not disturb the listeners.
void AlarmSms::setLine(const QString &text_)
{
    if (line == text_)
        return;
    line = text_;
    emit statusChanged(line);
}

// Recipient slots beyond the named values match no case and, like Recipient itself, get the name
// of their base kind after the switch.
QString AlarmSms::kindName(Kind kind)
{
    switch (kind) {
    case Gas:
        return tr("gas");
    case Presence:
        return tr("intrusion");
    case Trouble:
        return tr("trouble");
    case Test:
        return tr("test");
    case Duress:
        return tr("duress");
    case Answer:
    case Recipient:
        break;
    }
    if (isRecipientSlot(kind))
        return kindName(baseKind(kind));
    return isAnswer(kind) ? tr("answer") : QString();
}

// Whole minutes are shown as minutes, other times from 1 s up as rounded seconds: 300000 gives "5
// min", 90000 gives "90 s", 1500 gives "2 s" and 250 gives "250 ms".
QString AlarmSms::delayText(int ms)
{
    if (ms >= 60 * 1000 && ms % (60 * 1000) == 0)
        return tr("%1 min").arg(ms / (60 * 1000));
    if (ms >= 1000)
        return tr("%1 s").arg((ms + 500) / 1000);
    return tr("%1 ms").arg(ms);
}
