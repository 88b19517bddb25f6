// SPDX-License-Identifier: MIT
// The alarm SMS of both sensor kinds until the SMS daemon confirms them.
//
// One SMS per kind at a time: a new one is refused while that kind's SMS is
// waiting for a retry or in flight. A send the daemon does not confirm stays
// pending and goes out again when retryNow() is called (the window does so at
// every alarm report of that kind) and otherwise on its own after the retry
// schedule: 10 s, 30 s, 1 min, then every 5 min, to the number applied at
// that moment. Sends run on a worker thread; results come back to the GUI
// thread through queued calls. Lives on the GUI thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTime>

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QTimer;
class SmsSender;

class AlarmSms : public QObject
{
    Q_OBJECT

public:
    enum Kind { Safty = 0, Gas = 1 };

    explicit AlarmSms(const QByteArray &host, QObject *parent = nullptr);
    // Waits for an SMS in flight (within libtexter's bounds); a pending SMS
    // that never got out is dropped and logged.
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
    // Starts the SMS of `kind` to the number set; false when busy(kind) or
    // no number is set.
    bool send(Kind kind);
    // A pending SMS of `kind` that is waiting for its next try goes now.
    void retryNow(Kind kind);

    // The text of the window's SMS line.
    QString statusLine() const { return line; }

    static QByteArray text(Kind kind);

signals:
    void statusChanged(const QString &line);

private slots:
    // Queued by the worker after each send; takes the results it left.
    void collectResults();

private:
    enum class State { Idle, InFlight, Waiting };
    struct PerKind {
        State state = State::Idle;
        int failures = 0;
        QByteArray phone;  // of the send in flight
        QTimer *retry = nullptr;
    };

    void dispatch(Kind kind);
    void onResult(Kind kind, bool sent);
    void setLine(const QString &text);
    static QString kindName(Kind kind);
    static QString delayText(int ms);

    QByteArray host;
    QString number;
    std::vector<int> schedule;
    std::array<PerKind, 2> kinds;
    QString line;
    // Results from the worker thread, under their own lock; the queued call
    // that announces them carries no data.
    std::mutex resultsMutex;
    std::vector<std::pair<Kind, bool>> results;
    std::unique_ptr<SmsSender> sender;
};
