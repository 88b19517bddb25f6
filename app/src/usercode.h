// SPDX-License-Identifier: MIT
// User codes: 4 to 8 digits, stored salted and hashed with PBKDF2-HMAC-SHA256 (OpenSSL's
// libcrypto) as "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
#pragma once

#include <QByteArray>
#include <QString>

QString codeProblem(const QByteArray &code);
QByteArray hashCode(const QByteArray &code, int iterations);
bool codeMatches(const QByteArray &code, const QByteArray &stored);
int defaultCodeIterations();
