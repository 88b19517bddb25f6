// SPDX-License-Identifier: MIT
#include "phonenumber.h"

#include <QCoreApplication>

// Checks for the dash first, so a number holding both a dash and a line break gets only the dash's
// text; an empty number passes.
QString phoneNumberProblem(const QString &number)
{
    if (number.contains(QLatin1Char('-')))
        return QCoreApplication::translate("WirelessAlarmWidget", "a number may not hold \"-\"");
    if (number.contains(QLatin1Char('\r')) || number.contains(QLatin1Char('\n')))
        return QCoreApplication::translate("WirelessAlarmWidget",
                                           "a number may not hold a line break");
    return QString();
}
