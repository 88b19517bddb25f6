// SPDX-License-Identifier: MIT
#include "alarmsms.h"

#include "logging.h"
#include "smssender.h"

#include <QTimer>

namespace {

const char SaftyAlarmText[] = "Some body crack into your house!!!";
const char GasAlarmText[] = "Gas leaking!!!";

}  // namespace

AlarmSms::AlarmSms(const QByteArray &host_, QObject *parent)
    : QObject(parent),
      host(host_),
      schedule(defaultRetrySchedule()),
      line(tr("SMS: none sent yet"))
{
    for (int k = 0; k < 2; ++k) {
        QTimer *timer = new QTimer(this);
        timer->setSingleShot(true);
        const Kind kind = Kind(k);
        connect(timer, &QTimer::timeout, this, [this, kind] { dispatch(kind); });
        kinds[size_t(k)].retry = timer;
    }
    // The result crosses to the GUI thread; the destructor joins the worker
    // before this object goes, so the call is never posted to a dead object.
    sender = std::make_unique<SmsSender>([this](int kind, bool sent) {
        {
            std::lock_guard<std::mutex> lock(resultsMutex);
            results.emplace_back(Kind(kind), sent);
        }
        QMetaObject::invokeMethod(this, "collectResults", Qt::QueuedConnection);
    });
}

AlarmSms::~AlarmSms()
{
    sender.reset();  // waits for the SMS in flight
    for (int k = 0; k < 2; ++k) {
        if (kinds[size_t(k)].state != State::Idle)
            qCWarning(logSms, "%s SMS dropped at exit, never confirmed by the SMS daemon",
                      qPrintable(kindName(Kind(k))));
    }
}

std::vector<int> AlarmSms::defaultRetrySchedule()
{
    return {10 * 1000, 30 * 1000, 60 * 1000, 5 * 60 * 1000};
}

void AlarmSms::setRetrySchedule(std::vector<int> delaysMs)
{
    if (!delaysMs.empty())
        schedule = std::move(delaysMs);
}

void AlarmSms::setNumber(const QString &number_)
{
    number = number_;
}

bool AlarmSms::busy(Kind kind) const
{
    return kinds[size_t(kind)].state != State::Idle;
}

QByteArray AlarmSms::text(Kind kind)
{
    return QByteArray(kind == Gas ? GasAlarmText : SaftyAlarmText);
}

bool AlarmSms::send(Kind kind)
{
    if (busy(kind) || number.isEmpty())
        return false;
    PerKind &k = kinds[size_t(kind)];
    k.failures = 0;
    qCInfo(logSms, "%s SMS to %s queued", qPrintable(kindName(kind)), qPrintable(number));
    dispatch(kind);
    return true;
}

void AlarmSms::retryNow(Kind kind)
{
    PerKind &k = kinds[size_t(kind)];
    if (k.state != State::Waiting)
        return;
    k.retry->stop();
    dispatch(kind);
}

void AlarmSms::dispatch(Kind kind)
{
    PerKind &k = kinds[size_t(kind)];
    if (k.state == State::InFlight)
        return;
    if (number.isEmpty()) {
        // The user switched SMS off: a pending alarm SMS has nobody to go to.
        if (k.state == State::Waiting) {
            qCWarning(logSms, "%s SMS dropped: no number applied", qPrintable(kindName(kind)));
            setLine(tr("SMS (%1): not sent, no number applied").arg(kindName(kind)));
        }
        k.state = State::Idle;
        return;
    }
    k.phone = number.toLatin1();
    if (!sender->send(int(kind), host, k.phone, text(kind))) {
        // Cannot happen while the states agree; keep the SMS pending.
        k.state = State::Waiting;
        k.retry->start(schedule.back());
        return;
    }
    k.state = State::InFlight;
    if (k.failures > 0)
        qCInfo(logSms, "%s SMS to %s: try %d", qPrintable(kindName(kind)), k.phone.constData(),
               k.failures + 1);
    setLine(tr("SMS (%1): sending to %2").arg(kindName(kind), QString::fromLatin1(k.phone)));
}

void AlarmSms::collectResults()
{
    std::vector<std::pair<Kind, bool>> ready;
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        ready.swap(results);
    }
    for (const auto &r : ready)
        onResult(r.first, r.second);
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
        qCInfo(logSms, "%s SMS to %s sent", qPrintable(kindName(kind)), k.phone.constData());
        setLine(tr("SMS (%1): sent to %2 at %3")
                    .arg(kindName(kind), QString::fromLatin1(k.phone), at));
        return;
    }
    // TEXTER_SendSMS tells only that the daemon did not confirm: refused or
    // no connection, no answer in time, or an answer other than success.
    const int delay = schedule[size_t(std::min<size_t>(size_t(k.failures), schedule.size() - 1))];
    ++k.failures;
    k.state = State::Waiting;
    k.retry->start(delay);
    qCWarning(logSms, "%s SMS to %s not sent (the SMS daemon did not confirm it), next try in %s",
              qPrintable(kindName(kind)), k.phone.constData(), qPrintable(delayText(delay)));
    setLine(tr("SMS (%1): not sent (SMS daemon did not confirm), next try in %2")
                .arg(kindName(kind), delayText(delay)));
}

void AlarmSms::setLine(const QString &text_)
{
    if (line == text_)
        return;
    line = text_;
    emit statusChanged(line);
}

QString AlarmSms::kindName(Kind kind)
{
    return kind == Gas ? tr("gas") : tr("intrusion");
}

QString AlarmSms::delayText(int ms)
{
    if (ms >= 60 * 1000 && ms % (60 * 1000) == 0)
        return tr("%1 min").arg(ms / (60 * 1000));
    if (ms >= 1000)
        return tr("%1 s").arg((ms + 500) / 1000);
    return tr("%1 ms").arg(ms);
}
