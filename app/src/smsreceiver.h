// SPDX-License-Identifier: MIT
// The panel's receiver of incoming SMS: one libtexter receiver registered with the SMS daemon
// on the GUI thread (where the library wants it), registered again 2 s after each loss, as the
// gateway link reconnects. Which of the daemon's three fields holds the sender's number and
// which the text is a setting (sms/senderField, sms/textField: 1, 2 or 3; the board's daemon
// sends the number first, its own receive time second and the text third).
//
// The library tells nobody that a receiver lost its connection; its socket is the receiver's
// child object, so this watches that socket's disconnected signal. The unregister never runs
// inside the library's callback: it waits for the retry timer.
//
// Each field is handed on cut to MaxField bytes, with the text's whole length: a daemon that
// sends 64 KiB texts costs one copy of that size at most.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTimer;

class SmsReceiver : public QObject
{
    Q_OBJECT

public:
    static constexpr int RetryMs = 2000;
    static constexpr int MaxField = 128;

    // Fields are 1 to 3; anything else takes the default (sender 1, text 3).
    SmsReceiver(const QByteArray &host, int senderField, int textField, QObject *parent = nullptr);
    ~SmsReceiver() override;

    // Registers now, and again after each loss, until stop().
    void start();
    void stop();
    bool listening() const { return handle != nullptr; }
    // "SMS commands: listening", "SMS commands: not connected, retrying", "SMS commands: off".
    QString line() const { return text; }

signals:
    // One incoming SMS: the sender's field and the text's (each at most MaxField bytes), and
    // the text's length as received.
    void received(const QByteArray &sender, const QByteArray &text, int textLength);
    void lineChanged(const QString &line);
    // Lost after having been registered, and registered again.
    void lost();
    void restored();

private:
    static void callback(const char *first, const char *second, const char *third, void *userData);
    void tryRegister();
    void connectionLost();
    void setLine(const QString &line);

    QByteArray host;
    int senderField = 1;
    int textField = 3;
    void *handle = nullptr;
    bool running = false;
    bool wasListening = false;
    QTimer *retry = nullptr;
    QString text;
};
