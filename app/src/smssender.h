// SPDX-License-Identifier: MIT
// Sends the alarm SMS on a worker thread, so the window keeps blinking and
// taking touches while the SMS daemon is slow or silent.
//
// It holds at most one SMS per kind (waiting or in flight), so a silent
// daemon and many short episodes cannot pile up a backlog of stale messages.
// Each lane has a worker of its own (made at its first SMS): a send that
// waits for the daemon's time-outs holds back only the SMS of its lane.
#pragma once

#include "jobthread.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class SmsSender
{
public:
    static constexpr int Kinds = 29;
    static constexpr int Lanes = 6;

    // Called on the worker thread after each send, with no lock held: the
    // kind, the raised time and whether the daemon confirmed the SMS. Not
    // called for messages dropped by the destructor.
    using Done = std::function<void(int kind, int64_t raisedMs, bool sent)>;
    // Called on the worker thread just before each send begins.
    using Starting = std::function<void(int kind, int64_t raisedMs)>;

    explicit SmsSender(Done done, Starting starting = nullptr);
    // stop().
    ~SmsSender();

    // Drops the messages not yet started and waits for the one in flight;
    // TEXTER_SendSMS bounds that wait itself (connect and answer deadlines).
    // No call of `done` after it returns; later send() calls are refused.
    void stop();

    // The text as it goes out at nowMs: a message raised more than 60 s
    // earlier carries the moment it was raised, " (raised 21:03:05)".
    static QByteArray textAt(const QByteArray &text, int64_t raisedMs, int64_t nowMs);

    SmsSender(const SmsSender &) = delete;
    SmsSender &operator=(const SmsSender &) = delete;

    // Queues one SMS of `kind` (0 .. Kinds-1) on `lane` (0 .. Lanes-1); returns at once.
    // False, and nothing queued, when that kind already has an SMS waiting or in flight.
    // The messages of a lane go out one at a time, in the order queued; the text gets the
    // raised time (textAt) when it goes out late.
    bool send(int kind, const QByteArray &host, const QByteArray &phone, const QByteArray &text,
              int64_t raisedMs, int lane = 0);

private:
    struct Message {
        bool queued = false;
        QByteArray host;
        QByteArray phone;
        QByteArray text;
        int64_t raisedMs = 0;
    };

    // A job of the worker: sends the kind's waiting message, if any.
    void sendWaiting(int kind);

    Done done;
    Starting starting;
    std::mutex mutex;
    std::array<Message, Kinds> waiting;
    std::array<bool, Kinds> inFlight{};
    bool stopping = false;
    std::mutex joinMutex;
    // One job per queued message, run in the order queued on its lane.
    std::array<std::unique_ptr<JobThread>, Lanes> workers;
};
