// SPDX-License-Identifier: MIT
// SMS commands from authorised phones: "<code> ARM|HOME|DISARM|STATUS|TEST" (smscommand.h)
// from the applied alarm number or a number added with alarmpanel --sms-from add or --sms-to
// add. Each
// command goes through the core's one door with "via":"sms" and its code, so the codes, the
// wrong-code lock and the history are those of the keypad.
//
// Who gets what:
//   - a number that may command gets an answer through the outbox (AlarmSms's answer slots,
//     one slot per number at a time, dropped when undelivered after 10 minutes), at most
//     AnswersPerHour an hour per number; a wrong code, a text that is no command, or a command
//     while code entry is locked gets nothing;
//   - any other sender gets nothing at all (no SMS credit is spent on strangers); the history
//     records the number with "via":"sms", never the text (only its length);
//   - a flood is bounded everywhere: at most MaxWaiting commands wait for their code check,
//     at most RecordsPerWindow history entries of ignored SMS per 10 minutes (the rest are
//     counted into the next one), and answers per number per hour.
//
// The receiver runs while the panel has users and the setting sms/commands is not false.
// Lives on the GUI thread; made and destroyed by the core.
#pragma once

#include "panelcore.h"
#include "smscommand.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

class SmsReceiver;

class SmsCommands : public QObject
{
    Q_OBJECT

public:
    static constexpr int AnswersPerHour = 10;
    static constexpr int64_t AnswerExpiryMs = 10 * 60 * 1000;
    static constexpr int MaxWaiting = 4;
    static constexpr int RecordsPerWindow = 10;
    static constexpr int64_t RecordWindowMs = 10 * 60 * 1000;
    // Room for the outbox's suffixes (a late send's raised time, a repeat after a restart)
    // within one SMS part of 160 characters.
    static constexpr int MaxAnswer = 119;
    // Numbers added with alarmpanel --sms-from add.
    static constexpr int MaxSenders = 10;

    SmsCommands(PanelCore *core, const QByteArray &smsHost, QObject *parent = nullptr);
    ~SmsCommands() override;

    // Reads the numbers of alarmpanel --sms-from and --sms-to again, and the users' presence.
    void reload();
    // "SMS commands: listening", "... not connected, retrying", "... off".
    QString line() const;
    // The clock of the answers' times and the limits (ms since the epoch), and the start that
    // STATUS tells of from now on. Tests move it.
    void setClock(std::function<int64_t()> clock);

    // The answer to a command's outcome, one ASCII SMS part of at most MaxAnswer characters;
    // empty when it gets none.
    static QByteArray answerText(SmsCommand::Verb verb, const PanelCore::Answer &answer,
                                 const QString &status, int64_t atMs);
    // The STATUS answer's body: "disarmed; gateway connected; sensors ...; last alarm gas 20:55".
    QString statusText() const;

signals:
    void lineChanged(const QString &line);
    // One SMS taken in (tests and benchmarks wait for it): whether it was a command that went
    // to the door.
    void handled(bool command);

private:
    struct Waiting {
        QString sender;
        SmsCommand command;
    };
    void received(const QByteArray &sender, const QByteArray &text, int length);
    void next();
    void answered(const Waiting &waiting, const PanelCore::Answer &answer);
    void sendAnswer(const QString &number, const QByteArray &text);
    bool mayCommand(const QString &number) const;
    // An ignored SMS for the history, within RecordsPerWindow per window.
    void recordIgnored(const QString &what, const QString &who);
    void follow();
    int64_t now() const { return clock(); }

    PanelCore *core;
    SmsReceiver *receiver = nullptr;
    std::function<int64_t()> clock;
    bool enabled = true;
    std::vector<QString> senders;  // --sms-from and --sms-to
    std::deque<Waiting> waiting;
    bool inFlight = false;
    // The ignored SMS's records of this window, and those not recorded since.
    int64_t recordWindowStart = 0;
    int recordsInWindow = 0;
    int unrecorded = 0;
    // Answers sent per number in the last hour, and whether the last one over was recorded.
    struct Sent {
        std::deque<int64_t> times;
        bool heldBackRecorded = false;
    };
    std::map<QString, Sent> answers;
    int lastAlarmKind = -1;
    int64_t lastAlarmMs = 0;
    int64_t startedMs = 0;
};
