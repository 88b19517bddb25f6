// SPDX-License-Identifier: MIT
// Fuzz target: the parser of SMS commands, on any bytes an SMS daemon may hand on.
//
// Checks: a command found has a code of 4 to 8 digits taken from the text and a known word;
// written back as "CODE WORD" it parses to the same; the same text in lower case, with spaces
// around it, parses to the same too (or to nothing when that makes it too long); a text over
// the bound is never a command. The sender check agrees with its rule.
#include "smscommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

QByteArray lower(QByteArray text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Twice the bound holds every case; a daemon's 64 KiB text is cut before this.
    if (size > 2 * size_t(MaxSmsCommandText))
        return -1;
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const SmsCommand got = parseSmsCommand(text);
    if (got.verb == SmsCommand::Verb::None) {
        check(got.code.isEmpty());
    } else {
        check(text.size() <= MaxSmsCommandText);
        check(got.code.size() >= 4 && got.code.size() <= 8);
        for (const char c : got.code)
            check(c >= '0' && c <= '9');
        check(text.contains(got.code));
        const char *word = smsVerbWord(got.verb);
        check(std::strlen(word) > 0);
        const SmsCommand again = parseSmsCommand(got.code + ' ' + word);
        check(again.verb == got.verb && again.code == got.code);
        const SmsCommand folded = parseSmsCommand(lower(text));
        check(folded.verb == got.verb && folded.code == got.code);
        const QByteArray padded = " " + text + "\t";
        const SmsCommand spaced = parseSmsCommand(padded);
        check(padded.size() > MaxSmsCommandText ||
              (spaced.verb == got.verb && spaced.code == got.code));
    }
    // A sender: "+" then 3 to 20 digits.
    const bool number = isSmsSenderNumber(text);
    const qsizetype from = text.startsWith('+') ? 1 : 0;
    bool digits = text.size() - from >= 3 && text.size() - from <= 20;
    for (qsizetype i = from; i < text.size() && digits; ++i)
        digits = text[i] >= '0' && text[i] <= '9';
    check(number == digits);
    return 0;
}
