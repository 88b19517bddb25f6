// SPDX-License-Identifier: MIT
#include "usercode.h"

#include "phonestore.h"

#include <QList>
#include <QSettings>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
constexpr int MinSettingIterations = 1000;
const char Scheme[] = "pbkdf2-sha256";

// One check at about 100 ms where it runs. On the build machine PBKDF2-HMAC-SHA256 runs at
// about 6 million iterations a second (bench_app --code-check measures it). The board's 32-bit
// ARM core is some 35 times slower (6 us an iteration on the emulated board, where 600,000 took
// 3.7 s): a person at the keypad during an entry delay cannot wait seconds. ARMv8 has SHA-256
// instructions, which libcrypto uses.
#if defined(__arm__)
constexpr int DefaultIterations = 40000;
#elif defined(__aarch64__)
constexpr int DefaultIterations = 150000;
#else
constexpr int DefaultIterations = 600000;
#endif

bool isLowerHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return !text.isEmpty() && text.size() % 2 == 0;
}

// PBKDF2 of code with salt into HashBytes bytes; empty on failure.
QByteArray derive(const QByteArray &code, const QByteArray &salt, int iterations)
{
    QByteArray hash(HashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(code.constData(), int(code.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     int(salt.size()), iterations, EVP_sha256(), HashBytes,
                                     reinterpret_cast<unsigned char *>(hash.data()));
    return ok == 1 ? hash : QByteArray();
}

}  // namespace

QString codeProblem(const QByteArray &code)
{
    if (code.size() < 4 || code.size() > 8)
        return QStringLiteral("a code has 4 to 8 digits");
    for (char c : code) {
        if (c < '0' || c > '9')
            return QStringLiteral("a code has digits only");
    }
    return QString();
}

QString userNameProblem(const QString &name)
{
    bool ok = !name.isEmpty() && name.size() <= 32;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        ok = ok && ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    u == '-' || u == '_' || u == '.');
    }
    return ok ? QString()
              : QStringLiteral("a user's name has 1 to 32 letters, digits, '-', '_' or '.'");
}

QByteArray hashCode(const QByteArray &code, int iterations)
{
    if (iterations < 1)
        return QByteArray();
    QByteArray salt(SaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), SaltBytes) != 1)
        return QByteArray();
    const QByteArray hash = derive(code, salt, iterations);
    if (hash.isEmpty())
        return QByteArray();
    return QByteArray(Scheme) + '$' + QByteArray::number(iterations) + '$' + salt.toHex() + '$' +
           hash.toHex();
}

bool codeMatches(const QByteArray &code, const QByteArray &stored)
{
    const QList<QByteArray> parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != Scheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // Digits only: toInt would take a sign or spaces.
    for (char c : parts[1])
        ok = ok && c >= '0' && c <= '9';
    if (!ok || iterations < 1 || iterations > MaxCodeIterations || !isLowerHex(parts[2]) ||
        parts[3].size() != 2 * HashBytes || !isLowerHex(parts[3]))
        return false;
    const QByteArray expected = QByteArray::fromHex(parts[3]);
    const QByteArray hash = derive(code, QByteArray::fromHex(parts[2]), iterations);
    return hash.size() == HashBytes &&
           CRYPTO_memcmp(hash.constData(), expected.constData(), HashBytes) == 0;
}

int defaultCodeIterations()
{
    return DefaultIterations;
}

int newCodeIterations(QString *problem)
{
    const QString file = PhoneStore().fileName();
    const QVariant value =
        QSettings(file, QSettings::NativeFormat).value(QStringLiteral("codes/kdfIterations"));
    if (!value.isValid())
        return defaultCodeIterations();
    bool ok = false;
    const int iterations = value.toString().toInt(&ok);
    if (ok && iterations >= MinSettingIterations && iterations <= MaxCodeIterations)
        return iterations;
    if (problem)
        *problem = QStringLiteral("codes/kdfIterations in %1 is not a count from %2 to %3; %4 "
                                  "taken")
                       .arg(file)
                       .arg(MinSettingIterations)
                       .arg(MaxCodeIterations)
                       .arg(defaultCodeIterations());
    return defaultCodeIterations();
}
