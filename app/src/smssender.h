// SPDX-License-Identifier: MIT
// Sends the alarm SMS on a worker thread, so the window keeps blinking and
// taking touches while the SMS daemon is slow or silent.
//
// It holds at most one SMS per alarm kind (waiting or in flight), so a silent
// daemon and many short episodes cannot pile up a backlog of stale messages.
#pragma once

#include <QByteArray>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SmsSender
{
public:
    static constexpr int Kinds = 2;

    // Called on the worker thread after each send, with no lock held: the
    // kind and whether the daemon confirmed the SMS. Not called for messages
    // dropped by the destructor.
    using Done = std::function<void(int kind, bool sent)>;

    explicit SmsSender(Done done);
    // Drops the messages not yet started and waits for the one in flight;
    // TEXTER_SendSMS bounds that wait itself (connect and answer deadlines).
    ~SmsSender();

    SmsSender(const SmsSender &) = delete;
    SmsSender &operator=(const SmsSender &) = delete;

    // Queues one SMS of `kind` (0 .. Kinds-1); returns at once. False, and
    // nothing queued, when that kind already has an SMS waiting or in flight.
    // Messages go out one at a time, in the order queued.
    bool send(int kind, const QByteArray &host, const QByteArray &phone, const QByteArray &text);

private:
    struct Message {
        bool queued = false;
        QByteArray host;
        QByteArray phone;
        QByteArray text;
    };

    void run();

    Done done;
    std::mutex mutex;
    std::condition_variable wake;
    std::array<Message, Kinds> waiting;
    std::array<bool, Kinds> inFlight{};
    std::deque<int> order;  // kinds of the queued messages, oldest first
    bool stopping = false;
    std::thread worker;
};
