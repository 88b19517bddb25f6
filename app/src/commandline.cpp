// SPDX-License-Identifier: MIT
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <arpa/inet.h>

#ifndef ALARMPANEL_VERSION
#error "ALARMPANEL_VERSION must come from the build"
#endif

namespace {

bool isIpv4Address(const QString &text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

}  // namespace

CommandLine parseCommandLine(int argc, char **argv)
{
    CommandLine result;
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Wireless Alarm System: blinks the presence or gas picture while such a sensor alarms\n"
        "and sends an SMS per alarm episode to the number applied on its keypad.\n"
        "Other arguments go to Qt, for example -platform linuxfb."));
    // Qt's own options are single-dash words (-platform): read them as long
    // options and leave them alone, rather than as bundles of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption gateway(
        QStringLiteral("gateway-host"),
        QStringLiteral("IPv4 address of the gateway daemon (default 127.0.0.1)."),
        QStringLiteral("address"));
    const QCommandLineOption sms(QStringLiteral("sms-host"),
                                 QStringLiteral("IPv4 address of the SMS daemon (default 127.0.0.1)."),
                                 QStringLiteral("address"));
    parser.addOptions({help, version, gateway, sms});
    // Unknown options are Qt's; missing values of our own show in isSet/value.
    parser.parse(args);

    const QString name = QStringLiteral("alarmpanel");
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QLatin1String("<executable_name>"), name);
        result.exitNow = true;
        result.output = text;
        return result;
    }
    if (parser.isSet(version)) {
        result.exitNow = true;
        result.output = name + QLatin1Char(' ') + QLatin1String(ALARMPANEL_VERSION) + QLatin1Char('\n');
        return result;
    }
    const struct {
        const QCommandLineOption &option;
        QByteArray *target;
    } hosts[] = {{gateway, &result.options.gatewayHost}, {sms, &result.options.smsHost}};
    for (const auto &h : hosts) {
        if (!parser.isSet(h.option))
            continue;
        const QString value = parser.value(h.option);
        if (!isIpv4Address(value)) {
            result.exitNow = true;
            result.exitStatus = 2;
            result.error = QStringLiteral("alarmpanel: --%1 needs an IPv4 address, not \"%2\" "
                                          "(try --help)\n")
                               .arg(h.option.names().constFirst(), value);
            return result;
        }
        *h.target = value.toLatin1();
    }
    return result;
}
