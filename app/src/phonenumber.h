// SPDX-License-Identifier: MIT
// What makes a phone number unsendable: libtexter refuses a number that holds
// "-" (it would move the daemon's split between number and text), a carriage
// return or a line feed (they would end the package early).
#pragma once

#include <QString>

// Empty when the number can be sent; otherwise why not, for the user
// (for example: a number may not hold "-").
QString phoneNumberProblem(const QString &number);

// With user codes the alarm number is a phone number: an optional "+" then 3 to 20 digits.
// Empty when it is one (or empty: no number); otherwise why not.
QString alarmNumberProblem(const QString &number);
