// Sends the alarm SMS on a worker thread, so the window keeps blinking and
// taking touches while the SMS daemon is slow or silent.
#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class SmsSender
{
public:
    SmsSender();
    // Drops the messages not yet started and waits for the one in flight;
    // TEXTER_SendSMS bounds that wait itself (connect and answer deadlines).
    ~SmsSender();

    SmsSender(const SmsSender &) = delete;
    SmsSender &operator=(const SmsSender &) = delete;

    // Queues one SMS; returns at once. Messages go out one at a time, in
    // order. The daemon's result is not looked at.
    void send(const QByteArray &host, const QByteArray &phone, const QByteArray &text);

private:
    struct Message {
        QByteArray host;
        QByteArray phone;
        QByteArray text;
    };

    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Message> queue;
    bool stopping = false;
    std::thread worker;
};
