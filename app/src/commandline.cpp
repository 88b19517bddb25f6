// SPDX-License-Identifier: MIT
#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDateTime>
#include <QStringList>

#include <arpa/inet.h>

#include <iterator>

#ifndef ALARMPANEL_VERSION
#error "ALARMPANEL_VERSION must come from the build"
#endif

namespace {

// Turns the program's arguments into a CommandLine: either options to run with, or a text to print
// before leaving at once. parseCommandLine() lets QCommandLineParser read the words, then looks in
// order at help, version, unknown names, the options tied to --history and last the values. The
// first failure returns through usageError(), so later ones are not reported. Because Qt's options
// share the command line, two tables of their names tell them from misspelt ones, and the first
// also lets operands() skip their values.
bool isIpv4Address(const QString &text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

// The options QApplication and its platform plugins take (the qt6options(7) page): those that
// take a value as the next word, and flags. Either may be spelled with one dash or two.
const char *const QtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger", "name",    "visual"};
const char *const QtFlags[] = {"reverse", "widgetcount", "nograb",  "dograb",
                               "sync",    "testability", "dialogs", "fontengine"};

// Exact, case-sensitive match; the name comes without its leading dashes.
bool listed(const QString &name, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (name == QLatin1String(list[i]))
            return true;
    return false;
}

// A value as an error line quotes it: its first line, at most 60 characters of it.
QString quoted(const QString &value)
{
    QString line = value.section(QLatin1Char('\n'), 0, 0);
    // The second test catches a value cut at a line break, so "..." also marks lines left out:
    // "abc", a break and "def" are quoted as "abc...".
    if (line.size() > 60 || line.size() < value.size())
        line = line.left(60) + QStringLiteral("...");
    return QLatin1Char('"') + line + QLatin1Char('"');
}

// Rejections in parseCommandLine() end here with exit status 2. The message needs no line break or
// program name, since both are added here.
CommandLine usageError(const QString &message)
{
    CommandLine result;
    result.exitNow = true;
    result.exitStatus = 2;
    result.error = QStringLiteral("alarmpanel: %1 (try --help)\n").arg(message);
    return result;
}

// The words that are neither an option nor an option's value: the panel takes none, and
// with --history neither does Qt.
QStringList operands(const QStringList &args, const QStringList &valueOptions)
{
    QStringList words;
    // Starts at 1 because args[0] is the program itself.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // After a bare "--" even words with a leading dash are operands.
        if (a == QLatin1String("--")) {
            words += args.mid(i + 1);
            break;
        }
        // A lone "-" counts as a word, not as an option.
        if (!a.startsWith(QLatin1Char('-')) || a.size() == 1) {
            words << a;
            continue;
        }
        // The value is part of this word, so the next one must not be skipped.
        if (a.contains(QLatin1Char('=')))
            continue;
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        // Steps over the option's value, which would otherwise be taken for an operand: "--since
        // 2026-12-14 foo" yields only "foo". Flags fall through and skip nothing.
        if (valueOptions.contains(name) || listed(name, QtValueOptions, std::size(QtValueOptions)))
            ++i;
    }
    return words;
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
    // The third argument names the value and so makes the option take one; options without it,
    // such as --json, are flags.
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
    // Unknown options may be Qt's; missing values of our own show in isSet/value.
    parser.parse(args);

    const QString name = QStringLiteral("alarmpanel");
    // Tested before any validation, so --help still works beside a misspelt option or a bad value,
    // and wins over --version.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt puts this placeholder in the usage line when no application object exists to supply
        // the program's name.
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
    // Qt would pass over a misspelt option without a word.
    for (const QString &unknown : parser.unknownOptionNames()) {
        if (!listed(unknown, QtValueOptions, std::size(QtValueOptions)) &&
            !listed(unknown, QtFlags, std::size(QtFlags)))
            return usageError(QStringLiteral("unknown option --%1").arg(unknown.left(60)));
    }
    // --since and --json only shape the history output, so without --history they are refused
    // rather than silently ignored.
    if (!parser.isSet(history)) {
        for (const QCommandLineOption *o : {&since, &json}) {
            if (parser.isSet(*o))
                return usageError(
                    QStringLiteral("--%1 goes with --history").arg(o->names().constFirst()));
        }
    } else {
        // The parser does not know Qt's options and would count "linuxfb" in "-platform linuxfb"
        // as a positional argument. operands() therefore scans the raw words again, given the
        // panel's own options that take a value.
        QStringList valueOptions;
        for (const QCommandLineOption *o : {&gateway, &sms, &troubleAfter, &superviseEvery, &since})
            valueOptions << o->names();
        const QStringList extra = operands(args, valueOptions);
        if (!extra.isEmpty())
            return usageError(
                QStringLiteral("--history takes no argument %1").arg(quoted(extra.constFirst())));
    }

    // Pairs each option with the field it fills, so both addresses share one check. An option that
    // is not given leaves its field's default alone.
    const struct {
        const QCommandLineOption &option;
        QByteArray *target;
    } hosts[] = {{gateway, &result.options.gatewayHost}, {sms, &result.options.smsHost}};
    for (const auto &h : hosts) {
        if (!parser.isSet(h.option))
            continue;
        // An option given without its value reads as an empty text here, which fails the address
        // check.
        const QString value = parser.value(h.option);
        if (!isIpv4Address(value)) {
            return usageError(QStringLiteral("--%1 needs an IPv4 address, not %2")
                                  .arg(h.option.names().constFirst(), quoted(value)));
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
        // toInt() clears ok for an empty text, "60s" or "1.5"; the range then refuses 0 and 86401,
        // while 1 and 86400 pass.
        if (!ok || value < 1 || value > 24 * 3600) {
            return usageError(
                QStringLiteral("--%1 needs a number of seconds from 1 to 86400, not %2")
                    .arg(p.option.names().constFirst(), quoted(parser.value(p.option))));
        }
        *p.target = value;
    }
    result.options.history = parser.isSet(history);
    result.options.json = parser.isSet(json);
    if (parser.isSet(since)) {
        const QString value = parser.value(since);
        // A text without a zone is read as local time.
        QDateTime from = QDateTime::fromString(value, Qt::ISODate);
        if (!from.isValid()) {
            const QDate day = QDate::fromString(value, Qt::ISODate);
            // A plain date means the first moment of that local day, which need not be 00:00 where
            // a clock change skips midnight.
            if (day.isValid())
                from = day.startOfDay();
        }
        if (!from.isValid()) {
            return usageError(QStringLiteral("--since needs an ISO 8601 date or time, not %1")
                                  .arg(quoted(value)));
        }
        // Stored as milliseconds since the epoch, so the zone is settled here. Without --since the
        // field keeps its default.
        result.options.sinceMs = from.toMSecsSinceEpoch();
    }
    return result;
}
