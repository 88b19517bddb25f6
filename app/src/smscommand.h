// SPDX-License-Identifier: MIT
// What an SMS to the panel asks for: "<code> <command>", ASCII, case and the spaces around it
// ignored, e.g. "1234 ARM" or " 1234  status ". The commands are ARM (away), HOME, DISARM,
// STATUS and TEST. Anything else, a text longer than MaxText, a byte outside printable ASCII
// (NUL and the controls included) or a code that is not 4 to 8 digits, is no command. Pure: no
// I/O, no Qt event loop; the fuzz target feeds it any bytes.
#pragma once

#include <QByteArray>

struct SmsCommand {
    enum class Verb {
        None,  // not a command
        ArmAway,
        ArmHome,
        Disarm,
        Status,
        Test
    };
    Verb verb = Verb::None;
    QByteArray code;  // the credential, 4 to 8 digits; never logged
};

// The longest text read as a command; a longer one is not looked at further.
constexpr int MaxSmsCommandText = 64;

SmsCommand parseSmsCommand(const QByteArray &text);
// "ARM", "HOME", ... as written in an SMS; empty for None.
const char *smsVerbWord(SmsCommand::Verb verb);
// A sender the panel can answer: an optional "+" then 3 to 20 digits, nothing else.
bool isSmsSenderNumber(const QByteArray &sender);
