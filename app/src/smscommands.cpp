// SPDX-License-Identifier: MIT
#include "smscommands.h"

#include "alarmsms.h"
#include "arming.h"
#include "jobthread.h"
#include "logging.h"
#include "phonestore.h"
#include "smsreceiver.h"

#include <QDateTime>
#include <QSettings>

#include <algorithm>

namespace {

// Carries out commands that arrive by SMS and answers them by SMS. A received message must pass
// the sender, permission, parse and queue checks in received(); next() then gives the core one
// command at a time, and the core's reply goes through answerText() to sendAnswer(), which limits
// answers per number. Refused messages end in recordIgnored(), which limits the history entries.
// The list of permitted numbers is read on the store's thread and handed back to this object's
// thread, where follow() starts or stops the receiver.
QString hourText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

// One line of the window ("Gateway: connected") as a part of an answer ("gateway connected").
QString part(const QString &line)
{
    QString text = line;
    text.remove(QLatin1Char(':'));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// Printable ASCII only: one SMS part of plain characters whatever a name holds.
QByteArray ascii(const QString &text, int most)
{
    QByteArray out;
    for (const QChar c : text) {
        if (out.size() >= most)
            break;
        const char16_t u = c.unicode();
        out += u >= 0x20 && u < 0x7F ? char(u) : '?';
    }
    return out;
}

PanelCore::Action actionOf(SmsCommand::Verb verb)
{
    switch (verb) {
    case SmsCommand::Verb::ArmAway:
        return PanelCore::Action::ArmAway;
    case SmsCommand::Verb::ArmHome:
        return PanelCore::Action::ArmHome;
    case SmsCommand::Verb::Status:
        return PanelCore::Action::Status;
    case SmsCommand::Verb::Test:
        return PanelCore::Action::Test;
    case SmsCommand::Verb::Disarm:
    case SmsCommand::Verb::None:
        break;
    }
    // None shares this return with Disarm, so it must be dropped before the call, as received()
    // does.
    return PanelCore::Action::Disarm;
}

}  // namespace

SmsCommands::SmsCommands(PanelCore *core_, const QByteArray &smsHost, QObject *parent)
    : QObject(parent), core(core_), clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    startedMs = now();
    // The settings are read here once; reload() fetches only the numbers again.
    const QSettings settings(PhoneStore().fileName(), QSettings::NativeFormat);
    enabled = settings.value(QStringLiteral("sms/commands"), true).toBool();
    receiver =
        new SmsReceiver(smsHost, settings.value(QStringLiteral("sms/senderField"), 1).toInt(),
                        settings.value(QStringLiteral("sms/textField"), 3).toInt(), this);
    connect(receiver, &SmsReceiver::received, this, &SmsCommands::received);
    connect(receiver, &SmsReceiver::lineChanged, this, &SmsCommands::lineChanged);
    connect(receiver, &SmsReceiver::lost, this, [this] {
        core->recordVia(tr("SMS commands: connection to the SMS daemon lost"), QString(),
                        PanelCore::Via::Sms);
    });
    connect(receiver, &SmsReceiver::restored, this, [this] {
        core->recordVia(tr("SMS commands: listening again"), QString(), PanelCore::Via::Sms);
    });
    connect(core, &PanelCore::usersChanged, this, &SmsCommands::follow);
    // The end of an alarm is skipped, so STATUS goes on naming the last alarm and the time it
    // began.
    connect(core, &PanelCore::alarmChanged, this, [this](SensorKind kind, bool alarm) {
        if (!alarm)
            return;
        lastAlarmKind = int(kind);
        lastAlarmMs = now();
    });
    // The receiver is not started directly here: the queued half of reload() calls follow() once
    // the numbers have been read.
    reload();
}

SmsCommands::~SmsCommands() = default;

void SmsCommands::setClock(std::function<int64_t()> c)
{
    clock = std::move(c);
    // Taken again so that "no alarm since" is a time of the new clock, not of the one it replaces.
    startedMs = now();
}

QString SmsCommands::line() const
{
    return receiver->line();
}

void SmsCommands::reload()
{
    // Read on the store's thread; the core destroys this object only after that thread ended.
    PanelStore *store = core->store();
    core->writer()->post([this, store] {
        std::vector<QString> list;
        // With the store closed the list stays empty and still replaces the old one; only the
        // core's own alarm number may command then.
        if (store->isOpen()) {
            // The numbers alarm SMS go to may command as well.
            list = store->smsSenders(nullptr);
            for (const QString &n : store->smsRecipients(nullptr))
                list.push_back(n);
        }
        // Queued onto this object's thread, so senders is changed there and needs no lock against
        // mayCommand().
        QMetaObject::invokeMethod(
            this,
            [this, list] {
                senders = list;
                follow();
            },
            Qt::QueuedConnection);
    });
}

void SmsCommands::follow()
{
    // Without users there is no code to command with: no receiver, as before SMS commands.
    if (enabled && core->hasUsers())
        receiver->start();
    else
        receiver->stop();
}

bool SmsCommands::mayCommand(const QString &number) const
{
    // The test for empty keeps an empty number from matching a core that has no number set.
    // Numbers are compared as text: the national and the international form of one number do not
    // match.
    if (!number.isEmpty() && number == core->number())
        return true;
    return std::find(senders.begin(), senders.end(), number) != senders.end();
}

void SmsCommands::received(const QByteArray &sender, const QByteArray &text, int length)
{
    if (!isSmsSenderNumber(sender)) {
        // Not stored as it came: it is whatever the daemon's field held.
        recordIgnored(
            tr("SMS from a sender that is no phone number ignored (%n bytes)", nullptr, length),
            QString());
        emit handled(false);
        return;
    }
    const QString number = QString::fromLatin1(sender);
    if (!mayCommand(number)) {
        recordIgnored(
            tr("SMS from a number that may not command ignored (%n bytes)", nullptr, length),
            number);
        emit handled(false);
        return;
    }
    // A length that differs from the text's size means the text is not the whole message, so it is
    // not parsed and counts as no command.
    const SmsCommand command = length == text.size() ? parseSmsCommand(text) : SmsCommand{};
    if (command.verb == SmsCommand::Verb::None) {
        recordIgnored(tr("SMS that is no command ignored (%n bytes)", nullptr, length), number);
        emit handled(false);
        return;
    }
    // The command in flight counts too: while one is with the core, at most MaxWaiting - 1 wait
    // behind it.
    if (int(waiting.size()) + (inFlight ? 1 : 0) >= MaxWaiting) {
        recordIgnored(tr("SMS command ignored: %1 are waiting already").arg(MaxWaiting), number);
        emit handled(false);
        return;
    }
    // Logs the verb and the number but not the code, which is a credential.
    qCInfo(logSms, "SMS command %s from %s", smsVerbWord(command.verb), qPrintable(number));
    waiting.push_back({number, command});
    next();
}

void SmsCommands::next()
{
    if (inFlight || waiting.empty())
        return;
    // Set before the request, because the callback clears it: set afterwards, an answer given
    // before request() returned would leave the queue blocked for good.
    inFlight = true;
    const Waiting w = waiting.front();
    waiting.pop_front();
    PanelCore::Request request;
    request.action = actionOf(w.command.verb);
    request.code = w.command.code;
    request.via = PanelCore::Via::Sms;
    core->request(request, [this, w](const PanelCore::Answer &answer) {
        answered(w, answer);
        // Cleared before next(), which returns at once while a command is in flight.
        inFlight = false;
        emit handled(true);
        next();
    });
}

void SmsCommands::answered(const Waiting &w, const PanelCore::Answer &answer)
{
    // The status is put together when the core has answered, not when the SMS came in. An empty
    // text means that no SMS goes back.
    const QByteArray text =
        answerText(w.command.verb, answer,
                   w.command.verb == SmsCommand::Verb::Status ? statusText() : QString(), now());
    if (!text.isEmpty())
        sendAnswer(w.sender, text);
}

QByteArray SmsCommands::answerText(SmsCommand::Verb verb, const PanelCore::Answer &answer,
                                   const QString &status, int64_t atMs)
{
    using Outcome = PanelCore::Outcome;
    // A wrong code, a lock or no users: nothing a guesser could learn from.
    if (answer.outcome != Outcome::Done && answer.outcome != Outcome::NotAllowed)
        return QByteArray();
    QString body;
    if (answer.outcome == Outcome::NotAllowed) {
        body = tr("not done, %1").arg(answer.message);
    } else if (verb == SmsCommand::Verb::Status) {
        body = status;
    } else if (verb == SmsCommand::Verb::Test) {
        body = tr("test SMS sent by %1 at %2").arg(answer.user, hourText(atMs));
    } else {
        // "armed away by anna (exit delay 30 s)": the time after the name.
        body = answer.message;
        const QString by = tr("by %1").arg(answer.user);
        const qsizetype at = body.indexOf(by);
        const QString when = tr(" at %1").arg(hourText(atMs));
        // With "armed away by anna (exit delay 30 s)" at 14:05, "by anna" is found at 11 and is 7
        // long, so the time goes in at 18: "armed away by anna at 14:05 (exit delay 30 s)". A
        // message without the name gets the time at its end.
        if (at >= 0)
            body.insert(at + by.size(), when);
        else
            body += when;
    }
    // The limit covers the prefix too; a body that is too long loses its end.
    return ascii(tr("Alarm panel: %1").arg(body), MaxAnswer);
}

QString SmsCommands::statusText() const
{
    QString alarm = tr("no alarm since %1").arg(hourText(startedMs));
    // A negative kind stands for no alarm seen yet. Any kind other than gas is reported as
    // intrusion.
    if (lastAlarmKind >= 0)
        alarm = tr("last alarm %1 %2")
                    .arg(lastAlarmKind == int(SensorKind::Gas) ? tr("gas") : tr("intrusion"),
                         hourText(lastAlarmMs));
    return QStringList{stateText(core->state()), part(core->gatewayLine()),
                       part(core->sensorLine()), alarm}
        .join(QStringLiteral("; "));
}

void SmsCommands::sendAnswer(const QString &number, const QByteArray &text)
{
    const int64_t at = now();
    Sent &sent = answers[number];
    // A sliding hour, oldest time first: of answers sent at 10:00 and 10:10, the first stops
    // counting at 11:00 and the second at 11:10.
    while (!sent.times.empty() && at - sent.times.front() >= 3600 * 1000)
        sent.times.pop_front();
    if (int(sent.times.size()) >= AnswersPerHour) {
        // A looping phone or a flood cannot drain the SIM's credit; recorded once an hour.
        if (!sent.heldBackRecorded) {
            qCWarning(logSms, "answer to %s held back: %d went out this hour", qPrintable(number),
                      AnswersPerHour);
            core->recordVia(tr("answer SMS held back (at most %1 an hour)").arg(AnswersPerHour),
                            number, PanelCore::Via::Sms);
        }
        sent.heldBackRecorded = true;
        return;
    }
    // Cleared once an answer fits the hour again, so the next time answers are held back is
    // recorded anew.
    sent.heldBackRecorded = false;
    AlarmSms *outbox = core->outbox();
    // The slot that answers this number, else a free one.
    int slot = -1;
    // A slot already addressed to this number is chosen even when it is busy, so that one number
    // does not spread over several slots. Only without such a slot is the first idle one taken.
    for (int i = 0; i < AlarmSms::AnswerSlots && slot < 0; ++i)
        if (outbox->recipient(AlarmSms::answerKind(i)) == number)
            slot = i;
    for (int i = 0; i < AlarmSms::AnswerSlots && slot < 0; ++i)
        if (!outbox->busy(AlarmSms::answerKind(i)))
            slot = i;
    // The test of slot comes first, so answerKind() is not called with -1.
    if (slot < 0 || !outbox->sendTo(AlarmSms::answerKind(slot), number, text, AnswerExpiryMs)) {
        core->recordVia(tr("answer SMS not sent: the last one is still pending"), number,
                        PanelCore::Via::Sms);
        return;
    }
    // Only an answer the outbox accepted counts towards the hourly limit.
    sent.times.push_back(at);
}

void SmsCommands::recordIgnored(const QString &what, const QString &who)
{
    const int64_t at = now();
    // The window starts at the first ignored SMS after the last window ran out, not at fixed clock
    // times.
    if (at - recordWindowStart >= RecordWindowMs) {
        recordWindowStart = at;
        recordsInWindow = 0;
    }
    if (recordsInWindow >= RecordsPerWindow) {
        // Beyond the limit a message is only counted, with neither a log line nor a history entry.
        ++unrecorded;
        return;
    }
    ++recordsInWindow;
    qCWarning(logSms, "%s%s", qPrintable(what),
              who.isEmpty() ? "" : qPrintable(QStringLiteral(" from ") + who));
    QString text = what;
    // The count is read and set to zero in one step, so each skipped message is reported once.
    // After 7 skipped ones, the next recorded entry ends with "; 7 more ignored SMS not recorded".
    if (unrecorded > 0)
        text += tr("; %n more ignored SMS not recorded", nullptr, std::exchange(unrecorded, 0));
    core->recordVia(text, who, PanelCore::Via::Sms);
}
