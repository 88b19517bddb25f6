// SPDX-License-Identifier: MIT
#include "usercode.h"

#include <QList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
constexpr int MaxIterations = 10000000;

QByteArray derive(const QByteArray &code, const QByteArray &salt, int iterations)
{
    QByteArray out(HashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(code.constData(), int(code.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), HashBytes,
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        return QByteArray();
    return out;
}

}  // namespace

QString codeProblem(const QByteArray &code)
{
    for (const char c : code)
        if (c < '0' || c > '9')
            return QStringLiteral("a code has digits only");
    if (code.size() < 4 || code.size() > 8)
        return QStringLiteral("a code has 4 to 8 digits");
    return QString();
}

int defaultCodeIterations()
{
    return 200000;
}

QByteArray hashCode(const QByteArray &code, int iterations)
{
    QByteArray salt(SaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), SaltBytes) != 1)
        return QByteArray();
    const QByteArray hash = derive(code, salt, iterations);
    if (hash.isEmpty())
        return QByteArray();
    return "pbkdf2-sha256$" + QByteArray::number(iterations) + '$' + salt.toHex() + '$' +
           hash.toHex();
}

bool codeMatches(const QByteArray &code, const QByteArray &stored)
{
    const QList<QByteArray> parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > MaxIterations)
        return false;
    const QByteArray salt = QByteArray::fromHex(parts[2]);
    const QByteArray expected = QByteArray::fromHex(parts[3]);
    if (salt.isEmpty() || expected.size() != HashBytes)
        return false;
    const QByteArray hash = derive(code, salt, iterations);
    return hash.size() == HashBytes &&
           CRYPTO_memcmp(hash.constData(), expected.constData(), HashBytes) == 0;
}
