// SPDX-License-Identifier: MIT
#include "commandline.h"

#include "phonenumber.h"
#include "usercode.h"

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

// Turns the program's arguments into options for the panel, a text to print, or an error with exit
// status 2. parseCommandLine() goes in a fixed order: help and version answer at once, then a code
// in the arguments and unknown options are refused, one mode at most is chosen, its words are
// taken, and the remaining values are checked. Qt's parser makes the first pass, but it does not
// know the options of QApplication, so operands() and codeInArguments() walk the raw words
// themselves. A refusal goes through usageError() and ends the parsing.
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
// operands() does not look these up: a dash word not known to take a value leaves the next word
// alone.
const char *const QtFlags[] = {"reverse", "widgetcount", "nograb",  "dograb",
                               "sync",    "testability", "dialogs", "fontengine"};

bool listed(const QString &name, const char *const *list, size_t n)
{
    // The names are compared without their dashes, exactly and with case; the lists have no end
    // mark, so the caller passes the length.
    for (size_t i = 0; i < n; ++i)
        if (name == QLatin1String(list[i]))
            return true;
    return false;
}

// A value as an error line quotes it: its first line, at most 60 characters of it.
QString quoted(const QString &value)
{
    // Cut at the first line break, so that a value cannot spread an error over several lines.
    QString line = value.section(QLatin1Char('\n'), 0, 0);
    // The dots mark either cut: 61 characters become 60 and dots, and a short first line gets them
    // too when more lines followed.
    if (line.size() > 60 || line.size() < value.size())
        line = line.left(60) + QStringLiteral("...");
    return QLatin1Char('"') + line + QLatin1Char('"');
}

CommandLine usageError(const QString &message)
{
    // A fresh result, so that options filled in before the error are not handed out with it.
    CommandLine result;
    result.exitNow = true;
    result.exitStatus = 2;
    // The message is put in last and not searched for place marks again: a %1 in a quoted value
    // stays as typed.
    result.error = QStringLiteral("alarmpanel: %1 (try --help)\n").arg(message);
    return result;
}

// The words that are neither an option nor an option's value: the panel takes none, and
// with --history neither does Qt.
QStringList operands(const QStringList &args, const QStringList &valueOptions)
{
    // For --user add guest --trouble-after 90 this gives guest alone: add and 90 are skipped as
    // values. The parser's own positional arguments would not do, since it does not know that
    // -platform takes the next word.
    QStringList words;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // What follows is an operand even when it starts with a dash.
        if (a == QLatin1String("--")) {
            words += args.mid(i + 1);
            break;
        }
        // A lone dash counts as a word, not as an option.
        if (!a.startsWith(QLatin1Char('-')) || a.size() == 1) {
            words << a;
            continue;
        }
        // The value is in the same word, as in --user=add, so the next word is not skipped.
        if (a.contains(QLatin1Char('=')))
            continue;
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        // Skips the value. When the option is the last word there is none, and the loop simply
        // ends.
        if (valueOptions.contains(name) || listed(name, QtValueOptions, std::size(QtValueOptions)))
            ++i;
    }
    return words;
}

// Used for --code and --pin and for a word too many after --user add. It does not quote what was
// given, as that may be the code itself.
const char CodeOnCommandLine[] =
    "a code is read from standard input, never from the command line: other users see the "
    "command line";

// --code and --pin, with one dash or two, with or without a value: not options of the panel,
// but what a user may try to give a code with.
bool codeInArguments(const QStringList &args)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // Words after this are operands, so a --code among them is not looked at here.
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(QLatin1Char('-')))
            continue;
        // Both -pin and --code=1234 come down to the bare name, pin and code.
        const QString name =
            a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("code") || name == QLatin1String("pin"))
            return true;
    }
    return false;
}

}  // namespace

CommandLine parseCommandLine(int argc, char **argv)
{
    CommandLine result;
    QStringList args;
    // The program's name stays in as the first word: parse() expects it there, and the loops above
    // start at 1 to pass over it.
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
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("With --history, --user list or --status: one JSON object per line."));
    const QCommandLineOption user(
        QStringLiteral("user"),
        QStringLiteral("Users of the panel's codes, and exit: --user add NAME [--duress] (the "
                       "code, 4 to 8 digits, is read from standard input), --user remove NAME, "
                       "--user list, --user tag NAME [TAGID] (the RFID tag's id as the reader "
                       "gives it; without it, one line of standard input), --user untag NAME. "
                       "Works while the panel runs."),
        QStringLiteral("add|remove|list|tag|untag"));
    const QCommandLineOption duress(
        QStringLiteral("duress"),
        QStringLiteral("With --user add: the user's code disarms and sends a silent trouble "
                       "SMS."));
    const QCommandLineOption status(QStringLiteral("status"),
                                    QStringLiteral("Print the panel's arming state and exit."));
    const QCommandLineOption arm(
        QStringLiteral("arm"),
        QStringLiteral("Arm the panel (the code is read from standard input) and exit."),
        QStringLiteral("away|home"));
    const QCommandLineOption disarm(
        QStringLiteral("disarm"),
        QStringLiteral("Disarm the panel (the code is read from standard input) and exit."));
    const QCommandLineOption smsFrom(
        QStringLiteral("sms-from"),
        QStringLiteral("Numbers that may send the panel SMS commands besides the alarm number, "
                       "and exit: --sms-from add NUMBER, --sms-from remove NUMBER, --sms-from "
                       "list. Works while the panel runs."),
        QStringLiteral("add|remove|list"));
    const QCommandLineOption smsTo(
        QStringLiteral("sms-to"),
        QStringLiteral("Numbers that alarm and trouble SMS go to besides the alarm number (at "
                       "most 5; they may send SMS commands too), and exit: --sms-to add NUMBER, "
                       "--sms-to remove NUMBER, --sms-to list. Works while the panel runs."),
        QStringLiteral("add|remove|list"));
    // An option declared above but left out here would turn up among the unknown names and be
    // refused below.
    parser.addOptions({help, version, gateway, sms, troubleAfter, superviseEvery, history, since,
                       json, user, duress, status, arm, disarm, smsFrom, smsTo});
    // Unknown options may be Qt's; missing values of our own show in isSet/value.
    parser.parse(args);

    const QString name = QStringLiteral("alarmpanel");
    // Ahead of the checks below, so that --help answers even on a command line they would refuse;
    // given with --version, help wins.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The parser writes this placeholder when no QCoreApplication exists yet to give it the
        // program's name.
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
    // A code in the arguments is refused before anything else looks at them.
    if (codeInArguments(args))
        return usageError(QLatin1String(CodeOnCommandLine));
    // Qt would pass over a misspelt option without a word.
    for (const QString &unknown : parser.unknownOptionNames()) {
        // The names come without their dashes, so -platform and --platform are the same here.
        if (!listed(unknown, QtValueOptions, std::size(QtValueOptions)) &&
            !listed(unknown, QtFlags, std::size(QtFlags)))
            return usageError(QStringLiteral("unknown option --%1").arg(unknown.left(60)));
    }
    // The modes without a display, one at a time.
    const QCommandLineOption *mode = nullptr;
    // mode points at the option object itself, so the comparisons below tell by address which one
    // was given. It stays null when the panel itself is to run.
    for (const QCommandLineOption *o :
         {&history, &user, &status, &arm, &disarm, &smsFrom, &smsTo}) {
        if (!parser.isSet(*o))
            continue;
        // The message follows the order of this list, not that of the arguments: --arm away
        // --status says that --status and --arm do not go together. The same option given twice is
        // no conflict.
        if (mode)
            return usageError(QStringLiteral("--%1 and --%2 do not go together")
                                  .arg(mode->names().constFirst(), o->names().constFirst()));
        mode = o;
    }
    using Command = PanelOptions::Command;
    Command command = Command::Panel;
    if (mode == &history)
        command = Command::History;
    else if (mode == &status)
        command = Command::Status;
    else if (mode == &disarm)
        command = Command::Disarm;
    else if (mode == &arm) {
        // Empty when --arm is the last word, as parse() reports a missing value in a way not
        // looked at here; the test below then refuses it.
        const QString value = parser.value(arm);
        if (value != QLatin1String("away") && value != QLatin1String("home"))
            return usageError(
                QStringLiteral("--arm needs away or home, not %1").arg(quoted(value)));
        result.options.armMode = value;
        command = Command::Arm;
    } else if (mode == &user) {
        const QString value = parser.value(user);
        if (value == QLatin1String("add"))
            command = Command::UserAdd;
        else if (value == QLatin1String("remove"))
            command = Command::UserRemove;
        else if (value == QLatin1String("list"))
            command = Command::UserList;
        else if (value == QLatin1String("tag"))
            command = Command::UserTag;
        else if (value == QLatin1String("untag"))
            command = Command::UserUntag;
        else
            return usageError(QStringLiteral("--user needs add, remove, list, tag or untag, not %1")
                                  .arg(quoted(value)));
    } else if (mode == &smsFrom || mode == &smsTo) {
        // Both options take the same three words; from picks which set of commands they mean.
        const bool from = mode == &smsFrom;
        const QString value = parser.value(*mode);
        if (value == QLatin1String("add"))
            command = from ? Command::SmsFromAdd : Command::SmsToAdd;
        else if (value == QLatin1String("remove"))
            command = from ? Command::SmsFromRemove : Command::SmsToRemove;
        else if (value == QLatin1String("list"))
            command = from ? Command::SmsFromList : Command::SmsToList;
        else
            return usageError(QStringLiteral("--%1 needs add, remove or list, not %2")
                                  .arg(mode->names().constFirst(), quoted(value)));
    }
    // Compared with the command, not with mode, so that --since without any mode is refused too.
    if (parser.isSet(since) && command != Command::History)
        return usageError(QStringLiteral("--since goes with --history"));
    // The mode alone would not tell: --user list takes --json, --user add does not.
    if (parser.isSet(json) && command != Command::History && command != Command::UserList &&
        command != Command::Status)
        return usageError(QStringLiteral("--json goes with --history, --user list or --status"));
    if (parser.isSet(duress) && command != Command::UserAdd)
        return usageError(QStringLiteral("--duress goes with --user add"));
    // Without a mode a word left over is not refused here.
    if (mode) {
        QStringList valueOptions;
        // Each option declared with a value name must stand in this list: for one left out,
        // operands() would return its value as a stray word, and a correct command line would be
        // refused.
        for (const QCommandLineOption *o : {&gateway, &sms, &troubleAfter, &superviseEvery, &since,
                                            &user, &arm, &smsFrom, &smsTo})
            valueOptions << o->names();
        // The commands below take their words from the front, and what remains at the end is
        // refused: with --user tag guest and two more words, the first is the tag id and the
        // second an error.
        QStringList extra = operands(args, valueOptions);
        // --user list is not among these: it takes no name, so a word after it is refused as an
        // extra one.
        if (command == Command::UserAdd || command == Command::UserRemove ||
            command == Command::UserTag || command == Command::UserUntag) {
            if (extra.isEmpty())
                return usageError(
                    QStringLiteral("--user %1 needs a user's name").arg(parser.value(user)));
            // From --user add guest 1234 the name is guest; the 1234 left over gets the refusal
            // that does not quote it.
            result.options.userName = extra.takeFirst();
            const QString problem = userNameProblem(result.options.userName);
            if (!problem.isEmpty())
                return usageError(
                    QStringLiteral("%1, not %2").arg(problem, quoted(result.options.userName)));
            // A word after the name is most likely the code itself.
            if (command == Command::UserAdd && !extra.isEmpty())
                return usageError(QLatin1String(CodeOnCommandLine));
            // A tag id is no secret: any reader at a hand's width reads it.
            if (command == Command::UserTag && !extra.isEmpty())
                result.options.tagId = extra.takeFirst().toUtf8();
        }
        if (command == Command::SmsFromAdd || command == Command::SmsFromRemove ||
            command == Command::SmsToAdd || command == Command::SmsToRemove) {
            if (extra.isEmpty())
                return usageError(QStringLiteral("--%1 %2 needs a number")
                                      .arg(mode->names().constFirst(), parser.value(*mode)));
            result.options.smsNumber = extra.takeFirst();
            // An empty word can be given in quotes; it is refused here and not passed on to
            // alarmNumberProblem().
            const QString problem = result.options.smsNumber.isEmpty()
                                        ? QStringLiteral("a number has 3 to 20 digits")
                                        : alarmNumberProblem(result.options.smsNumber);
            if (!problem.isEmpty())
                return usageError(
                    QStringLiteral("%1, not %2").arg(problem, quoted(result.options.smsNumber)));
        }
        // For example --status now: the error names the mode and quotes the first word that was
        // not taken.
        if (!extra.isEmpty())
            return usageError(QStringLiteral("--%1 takes no argument %2")
                                  .arg(mode->names().constFirst(), quoted(extra.constFirst())));
    }
    result.options.command = command;
    // Can be true only with --user add, as any other command was refused above.
    result.options.duress = parser.isSet(duress);

    // Each row ties an option to the field it fills, so that one loop checks them alike. The rows
    // hold references and pointers to locals of this function, which outlive the table.
    const struct {
        const QCommandLineOption &option;
        QByteArray *target;
    } hosts[] = {{gateway, &result.options.gatewayHost}, {sms, &result.options.smsHost}};
    for (const auto &h : hosts) {
        // An option not given leaves the field at its default.
        if (!parser.isSet(h.option))
            continue;
        const QString value = parser.value(h.option);
        // inet_pton() looks no names up, so localhost is refused. An address that passes is plain
        // ASCII, and toLatin1() loses nothing of it.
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
        // An empty value, 1.5 and a number too large for an int fail in toInt(); 0 and 86401 fail
        // the range, which is one second to one day.
        if (!ok || value < 1 || value > 24 * 3600) {
            return usageError(
                QStringLiteral("--%1 needs a number of seconds from 1 to 86400, not %2")
                    .arg(p.option.names().constFirst(), quoted(parser.value(p.option))));
        }
        *p.target = value;
    }
    result.options.json = parser.isSet(json);
    if (parser.isSet(since)) {
        const QString value = parser.value(since);
        // A time without a zone is taken as local time; one that ends in Z is taken as UTC.
        QDateTime from = QDateTime::fromString(value, Qt::ISODate);
        if (!from.isValid()) {
            // A date alone counts from the start of that day in local time. startOfDay() also
            // copes with a day whose midnight is skipped by a clock change.
            const QDate day = QDate::fromString(value, Qt::ISODate);
            if (day.isValid())
                from = day.startOfDay();
        }
        // Neither form fitted, as with 2026-02-30, a day that does not exist.
        if (!from.isValid()) {
            return usageError(QStringLiteral("--since needs an ISO 8601 date or time, not %1")
                                  .arg(quoted(value)));
        }
        result.options.sinceMs = from.toMSecsSinceEpoch();
    }
    return result;
}
