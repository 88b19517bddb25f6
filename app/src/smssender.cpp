// SPDX-License-Identifier: MIT
#include "smssender.h"

#include <texter/texter.h>

#include <QDateTime>

#include <string>

SmsSender::SmsSender(Done done_, Starting starting_)
    : done(std::move(done_)), starting(std::move(starting_))
{
    workers[0] = std::make_unique<JobThread>("alarm-sms");
}

SmsSender::~SmsSender()
{
    stop();
}

QByteArray SmsSender::textAt(const QByteArray &text, int64_t raisedMs, int64_t nowMs)
{
    if (nowMs - raisedMs <= 60 * 1000)
        return text;
    const QString at =
        QDateTime::fromMSecsSinceEpoch(raisedMs).toString(QStringLiteral("HH:mm:ss"));
    return text + " (raised " + at.toLatin1() + ")";
}

void SmsSender::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (Message &m : waiting)
            m = Message{};
    }
    // The jobs left find nothing waiting; the ones in flight end within the library's bounds.
    std::lock_guard<std::mutex> lock(joinMutex);
    for (std::unique_ptr<JobThread> &worker : workers)
        worker.reset();
}

bool SmsSender::send(int kind, const QByteArray &host, const QByteArray &phone,
                     const QByteArray &text, int64_t raisedMs, int lane)
{
    if (kind < 0 || kind >= Kinds || lane < 0 || lane >= Lanes)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || waiting[size_t(kind)].queued || inFlight[size_t(kind)])
        return false;
    waiting[size_t(kind)] = Message{true, host, phone, text, raisedMs};
    // Under the lock: stop(), which sets stopping under it, ends the workers only after.
    std::unique_ptr<JobThread> &worker = workers[size_t(lane)];
    if (!worker)
        worker = std::make_unique<JobThread>("alarm-sms-" + std::to_string(lane));
    worker->post([this, kind] { sendWaiting(kind); });
    return true;
}

void SmsSender::sendWaiting(int kind)
{
    Message message;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!waiting[size_t(kind)].queued)
            return;  // dropped by stop()
        message = std::move(waiting[size_t(kind)]);
        waiting[size_t(kind)] = Message{};
        inFlight[size_t(kind)] = true;
    }
    // The lock is not held here: a send may block for the library's
    // time-outs. constData() is NUL-terminated.
    if (starting)
        starting(kind, message.raisedMs);
    const QByteArray text =
        textAt(message.text, message.raisedMs, QDateTime::currentMSecsSinceEpoch());
    const bool sent =
        TEXTER_SendSMS(message.host.constData(), message.phone.constData(), text.constData()) == 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        inFlight[size_t(kind)] = false;
    }
    if (done)
        done(kind, message.raisedMs, sent);
}
