// SPDX-License-Identifier: MIT
#include "smscommand.h"

#include <cstring>

namespace {

// Reads an SMS text as a code and a command word in one forward pass, and gives a command whose
// verb is None as soon as anything does not fit. This table serves both directions, from word to
// verb in the parser and from verb to word for the log. The sender check shares the digit test.
const struct {
    SmsCommand::Verb verb;
    const char *word;
} Verbs[] = {
    {SmsCommand::Verb::ArmAway, "ARM"},   {SmsCommand::Verb::ArmHome, "HOME"},
    {SmsCommand::Verb::Disarm, "DISARM"}, {SmsCommand::Verb::Status, "STATUS"},
    {SmsCommand::Verb::Test, "TEST"},
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

}  // namespace

SmsCommand parseSmsCommand(const QByteArray &text)
{
    SmsCommand none;
    if (text.size() > MaxSmsCommandText)
        return none;
    // Printable ASCII and tabs only: a NUL or a control byte is no command.
    for (const char c : text)
        if (!isSpace(c) && (c < '!' || c > '~'))
            return none;
    qsizetype at = 0;
    const qsizetype end = text.size();
    while (at < end && isSpace(text[at]))
        ++at;
    const qsizetype codeStart = at;
    while (at < end && isDigit(text[at]))
        ++at;
    const qsizetype codeLength = at - codeStart;
    // The digit run is judged whole, so nine digits are refused, not cut to eight. A space must
    // follow: "1234ARM" stops at the "A" and is no command. The test for the end comes before
    // text[at] is read.
    if (codeLength < 4 || codeLength > 8 || at == end || !isSpace(text[at]))
        return none;
    while (at < end && isSpace(text[at]))
        ++at;
    const qsizetype wordStart = at;
    while (at < end && !isSpace(text[at]))
        ++at;
    const qsizetype wordLength = at - wordStart;
    while (at < end && isSpace(text[at]))
        ++at;
    // "1234 ARM now" leaves at on the "n", and "1234 " leaves an empty word; neither is a command.
    if (at != end || wordLength == 0)
        return none;
    for (const auto &v : Verbs) {
        // Equal lengths keep v.word[i] within the word and "ARM" from matching part of "DISARM".
        if (qsizetype(std::strlen(v.word)) != wordLength)
            continue;
        bool same = true;
        for (qsizetype i = 0; i < wordLength && same; ++i)
            same = upper(text[wordStart + i]) == v.word[i];
        if (same)
            return SmsCommand{v.verb, text.mid(codeStart, codeLength)};
    }
    return none;
}

const char *smsVerbWord(SmsCommand::Verb verb)
{
    for (const auto &v : Verbs)
        if (v.verb == verb)
            return v.word;
    return "";
}

bool isSmsSenderNumber(const QByteArray &sender)
{
    const qsizetype from = sender.startsWith('+') ? 1 : 0;
    const qsizetype digits = sender.size() - from;
    if (digits < 3 || digits > 20)
        return false;
    for (qsizetype i = from; i < sender.size(); ++i)
        if (!isDigit(sender[i]))
            return false;
    return true;
}
