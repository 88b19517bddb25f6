// SPDX-License-Identifier: MIT
// The users' codes: what a valid code and a valid user name are, and the form a code is kept
// in. A code is never stored, logged or shown as it is: the database holds
//   pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>
// PBKDF2-HMAC-SHA256 of OpenSSL's libcrypto with a random salt of 16 bytes and a hash of 32.
// The form carries its own cost, so a code stored with an older count keeps working after the
// count for new codes changed.
#pragma once

#include <QByteArray>
#include <QString>

// Empty when code is 4 to 8 ASCII digits, else the reason ("a code has 4 to 8 digits", "a code
// has digits only").
QString codeProblem(const QByteArray &code);
// Empty when name is 1 to 32 letters, digits, '-', '_' or '.', else the reason.
QString userNameProblem(const QString &name);

// The stored form of code with a new salt; empty when libcrypto failed (no randomness, a count
// below 1).
QByteArray hashCode(const QByteArray &code, int iterations);
// Whether code is the one stored. A malformed stored form matches no code; its count is capped
// (MaxCodeIterations) so that a damaged row cannot hold the check up for long.
bool codeMatches(const QByteArray &code, const QByteArray &stored);
constexpr int MaxCodeIterations = 10000000;

// The count at which one check costs about 100 ms on the machine it was built for (600,000 on
// x86-64, 40,000 on 32-bit ARM, 150,000 on 64-bit ARM; bench_app --code-check measures it).
int defaultCodeIterations();
// The count for new codes: the setting codes/kdfIterations of the panel's settings file when it
// is set, else defaultCodeIterations(). A setting below 1000 (or not a number) is not taken: the
// default then, and the reason in *problem.
int newCodeIterations(QString *problem = nullptr);
