// SPDX-License-Identifier: MIT
#include "phonenumber.h"

#include <QCoreApplication>

// Checks phone numbers at two levels, each giving an empty string for a usable number and a
// translated reason otherwise. The first check refuses only "-" and line breaks, so letters or an
// empty number pass it; the second accepts only digits after at most one "+", or no number at all.
QString phoneNumberProblem(const QString &number)
{
    if (number.contains(QLatin1Char('-')))
        return QCoreApplication::translate("WirelessAlarmWidget", "a number may not hold \"-\"");
    if (number.contains(QLatin1Char('\r')) || number.contains(QLatin1Char('\n')))
        return QCoreApplication::translate("WirelessAlarmWidget",
                                           "a number may not hold a line break");
    return QString();
}

QString alarmNumberProblem(const QString &number)
{
    if (number.isEmpty())
        return QString();
    const QString digits = number.startsWith(QLatin1Char('+')) ? number.mid(1) : number;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QCoreApplication::translate(
                "WirelessAlarmWidget", "a number holds digits only, after an optional \"+\"");
    }
    // The "+" is not counted: "+12" has two digits and is refused, as is "+" alone.
    if (digits.size() < 3 || digits.size() > 20)
        return QCoreApplication::translate("WirelessAlarmWidget", "a number has 3 to 20 digits");
    return QString();
}
