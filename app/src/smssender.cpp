#include "smssender.h"

#include <texter/texter.h>

#include <pthread.h>

SmsSender::SmsSender()
    : worker(&SmsSender::run, this)
{
}

SmsSender::~SmsSender()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        queue.clear();
    }
    wake.notify_one();
    worker.join();
}

void SmsSender::send(const QByteArray &host, const QByteArray &phone, const QByteArray &text)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        queue.push_back(Message{host, phone, text});
    }
    wake.notify_one();
}

void SmsSender::run()
{
    pthread_setname_np(pthread_self(), "alarm-sms");
    for (;;) {
        Message message;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            message = std::move(queue.front());
            queue.pop_front();
        }
        // The lock is not held here: a send may block for the library's
        // time-outs. constData() is NUL-terminated.
        (void)TEXTER_SendSMS(message.host.constData(), message.phone.constData(),
                             message.text.constData());
    }
}
