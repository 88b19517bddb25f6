// SPDX-License-Identifier: MIT
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDateTime>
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
    const QCommandLineOption sms(
        QStringLiteral("sms-host"),
        QStringLiteral("IPv4 address of the SMS daemon (default 127.0.0.1)."),
        QStringLiteral("address"));
    const QCommandLineOption troubleAfter(
        QStringLiteral("trouble-after"),
        QStringLiteral("Seconds the gateway may be unreachable before a trouble SMS (default 60)."),
        QStringLiteral("seconds"));
    const QCommandLineOption superviseEvery(
        QStringLiteral("supervise-every"),
        QStringLiteral("Seconds between two checks of the sensors' presence (default 60)."),
        QStringLiteral("seconds"));
    const QCommandLineOption history(
        QStringLiteral("history"),
        QStringLiteral("Print the event history and exit (no display needed; works while the "
                       "panel runs)."));
    const QCommandLineOption since(
        QStringLiteral("since"),
        QStringLiteral("With --history: only events from this date or time on (ISO 8601, "
                       "e.g. 2026-12-14 or 2026-12-14T21:03)."),
        QStringLiteral("date"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("With --history: one JSON object per line."));
    parser.addOptions(
        {help, version, gateway, sms, troubleAfter, superviseEvery, history, since, json});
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
        result.output =
            name + QLatin1Char(' ') + QLatin1String(ALARMPANEL_VERSION) + QLatin1Char('\n');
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
    const struct {
        const QCommandLineOption &option;
        int *target;
    } periods[] = {{troubleAfter, &result.options.troubleAfterS},
                   {superviseEvery, &result.options.superviseEveryS}};
    for (const auto &p : periods) {
        if (!parser.isSet(p.option))
            continue;
        bool ok = false;
        const int value = parser.value(p.option).toInt(&ok);
        if (!ok || value < 1 || value > 24 * 3600) {
            result.exitNow = true;
            result.exitStatus = 2;
            result.error = QStringLiteral("alarmpanel: --%1 needs a number of seconds from 1 to "
                                          "86400, not \"%2\" (try --help)\n")
                               .arg(p.option.names().constFirst(), parser.value(p.option));
            return result;
        }
        *p.target = value;
    }
    result.options.history = parser.isSet(history);
    result.options.json = parser.isSet(json);
    if (parser.isSet(since)) {
        const QString value = parser.value(since);
        QDateTime from = QDateTime::fromString(value, Qt::ISODate);
        if (!from.isValid()) {
            const QDate day = QDate::fromString(value, Qt::ISODate);
            if (day.isValid())
                from = day.startOfDay();
        }
        if (!from.isValid()) {
            result.exitNow = true;
            result.exitStatus = 2;
            result.error = QStringLiteral("alarmpanel: --since needs an ISO 8601 date or time, "
                                          "not \"%1\" (try --help)\n")
                               .arg(value);
            return result;
        }
        result.options.sinceMs = from.toMSecsSinceEpoch();
    }
    return result;
}
