// SPDX-License-Identifier: MIT
// A Qt client of the installed libtexter: package round trip, receiver refusal, the exported
// meta-object, and that the library it runs with is the one of the installed tree.
#include <texter/texter.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

// Runs a few libtexter calls that need no daemon, then confirms which copy of the library the
// process has mapped. Each check adds its outcome to one shared failure counter and lets the run
// go on, so a single run reports every failed check. The counter alone decides the exit status.
int failures = 0;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        ++failures;
    }
}

#define CHECK(cond) check((cond), #cond)

void onSms(const char *, const char *, const char *, void *) { }

bool loadedFromPrefix(const QByteArray &soname)
{
    // Symlinks are resolved because the maps list resolved paths. A prefix that does not exist
    // gives an empty string, which must be refused below, since every path starts with an empty
    // prefix.
    const QByteArray prefix =
        QFileInfo(QString::fromUtf8(EXPECTED_PREFIX)).canonicalFilePath().toUtf8();
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (prefix.isEmpty() || !maps.open(QIODevice::ReadOnly))
        return false;
    bool seen = false, elsewhere = false;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0 || !line.contains(soname))
            continue;
        seen = true;
        if (!line.mid(slash).startsWith(prefix)) {
            std::fprintf(stderr, "%s mapped from outside the installed tree: %s\n",
                         soname.constData(), line.mid(slash).constData());
            elsewhere = true;
        }
    }
    // A library that was never mapped fails too, hence the need for seen beside elsewhere.
    return seen && !elsewhere;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const TexterPackage sms(1, QByteArrayLiteral("5551234-hello"));
    CHECK(sms.isValid());
    CHECK(sms.rawPackage() == QByteArrayLiteral("$GS:1:5551234-hello\n"));
    TexterPackage back;
    // Passed without a line feed, which loadRawPackage() would keep in the payload.
    back.loadRawPackage(QByteArrayLiteral("$GS:66:5551234-2026-hi"));
    CHECK(back.type == 66 && back.payload == QByteArrayLiteral("5551234-2026-hi"));

    CHECK(TEXTER_RegisterSMSReceiver("not an address", onSms, nullptr) == nullptr);
    TEXTER_UnregisterSMSReceiver(nullptr);

    CHECK(qstrcmp(SMSUser::staticMetaObject.className(), "SMSUser") == 0);
    CHECK(SMSUser::staticMetaObject.inherits(&QObject::staticMetaObject));

    CHECK(loadedFromPrefix("libtexter.so"));

    if (failures == 0)
        std::printf("Qt consumer: all checks passed\n");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
