// SPDX-License-Identifier: MIT
#include "controlcli.h"

#include "controlclient.h"
#include "logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace {

// A field's value as one line of text for a terminal: a list as "a, b", a number as written.
QString text(const QJsonValue &value)
{
    // A missing key arrives here as Undefined and, like Null, ends as an empty string. Strings and
    // objects pass through printable before they reach the terminal.
    switch (value.type()) {
    case QJsonValue::String:
        return panel_log::printable(value.toString());
    case QJsonValue::Double: {
        // QString::number on a double keeps six significant digits, so 1234567 would print as
        // 1.23457e+06; whole numbers therefore go through qint64. The 1e15 bound keeps infinity
        // and values too large for qint64 out of that cast, and 2.5 prints as 2.5.
        const double number = value.toDouble();
        return number == std::floor(number) && std::fabs(number) < 1e15
                   ? QString::number(qint64(number))
                   : QString::number(number);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    case QJsonValue::Array: {
        QStringList items;
        for (const QJsonValue &item : value.toArray())
            items << text(item);
        return items.isEmpty() ? QStringLiteral("none") : items.join(QLatin1String(", "));
    }
    case QJsonValue::Object:
        return panel_log::printable(
            QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

// "state: armed_away (since 2027-01-03T21:03:05+01:00, by NAME via keypad)", then the further
// fields present, one line each.
void printStatus(const QJsonObject &status, std::FILE *out)
{
    QStringList about;
    if (status.contains(QLatin1String("since")))
        about << QStringLiteral("since ") + text(status.value(QLatin1String("since")));
    // Name and way are joined by a space first and then count as one item of the bracket. With no
    // user stored, the bracket reads "(since ..., via keypad)"; with none of the three keys it is
    // dropped.
    QStringList who;
    if (status.contains(QLatin1String("user")))
        who << QStringLiteral("by ") + text(status.value(QLatin1String("user")));
    if (status.contains(QLatin1String("via")))
        who << QStringLiteral("via ") + text(status.value(QLatin1String("via")));
    if (!who.isEmpty())
        about << who.join(QLatin1Char(' '));
    QString line = QStringLiteral("state: ") + text(status.value(QLatin1String("state")));
    if (!about.isEmpty())
        line += QStringLiteral(" (") + about.join(QLatin1String(", ")) + QLatin1Char(')');
    std::fprintf(out, "%s\n", line.toUtf8().constData());
    if (status.contains(QLatin1String("countdown")))
        std::fprintf(out, "countdown: %s s\n",
                     text(status.value(QLatin1String("countdown"))).toUtf8().constData());
    // This list fixes both the order and the choice of the plain output. A key that is not in it,
    // such as users, shows only with --json.
    for (const char *field :
         {"gateway", "sms", "sensors", "smsCommands", "tags", "mqtt", "centre", "alarms"}) {
        if (status.contains(QLatin1String(field)))
            std::fprintf(out, "%s: %s\n", field,
                         text(status.value(QLatin1String(field))).toUtf8().constData());
    }
}

void printError(std::FILE *err, const QString &why)
{
    std::fprintf(err, "alarmpanel: %s\n", panel_log::printable(why).toUtf8().constData());
}

}  // namespace

// Asks the panel first and turns to the database only on NoPanel. On Failed a socket was there or
// a request went out, so the stored state could differ from what a live panel holds, and the error
// is printed instead.
int runStatus(const QStringList &paths, bool json,
              const std::function<bool(QJsonObject *, QString *)> &fromDatabase, std::FILE *out,
              std::FILE *err)
{
    QJsonObject status;
    QString error;
    const ControlOutcome outcome = controlRequest(
        paths, QJsonObject{{QStringLiteral("cmd"), QStringLiteral("status")}}, &status, &error);
    bool running = true;
    if (outcome == ControlOutcome::Failed) {
        printError(err, error);
        return 1;
    }
    if (outcome == ControlOutcome::NoPanel) {
        running = false;
        QString why;
        // Calling an empty std::function throws, so a caller that passes none gets the plain
        // message.
        if (!fromDatabase) {
            printError(err, QStringLiteral("no panel is running"));
            return 1;
        }
        if (!fromDatabase(&status, &why)) {
            printError(err, QStringLiteral("no panel is running, and %1").arg(why));
            return 1;
        }
    }
    if (status.contains(QLatin1String("error"))) {
        printError(err, text(status.value(QLatin1String("error"))));
        return 1;
    }
    // Without this check an answer with no state would print as a bare "state: " and still exit
    // with 0.
    if (!status.value(QLatin1String("state")).isString()) {
        printError(err, QStringLiteral("the panel's answer holds no state"));
        return 1;
    }
    if (json) {
        std::fprintf(out, "%s\n", QJsonDocument(status).toJson(QJsonDocument::Compact).constData());
    } else {
        printStatus(status, out);
        // The JSON output needs no such line, because statusFromDatabase puts a "panel" key in the
        // object.
        if (!running)
            std::fprintf(out, "panel: not running (the state its database holds)\n");
    }
    // Output is buffered, so a full disk may show only at the flush; the exit status then tells a
    // script that the text did not get out.
    return std::fflush(out) == 0 ? 0 : 1;
}

int runArmCommand(const QStringList &paths, const QString &cmd, const QString &mode,
                  const QByteArray &code, std::FILE *out, std::FILE *err)
{
    QJsonObject request{{QStringLiteral("cmd"), cmd},
                        {QStringLiteral("code"), QString::fromUtf8(code)}};
    if (cmd == QLatin1String("arm"))
        request.insert(QStringLiteral("mode"), mode);
    QJsonObject answer;
    QString error;
    const ControlOutcome outcome = controlRequest(paths, request, &answer, &error);
    // There is no database fallback here, unlike in runStatus: changing the state takes a running
    // core.
    if (outcome == ControlOutcome::NoPanel) {
        printError(err, QStringLiteral("no panel is running"));
        return 1;
    }
    if (outcome == ControlOutcome::Failed) {
        printError(err, error);
        return 1;
    }
    if (answer.contains(QLatin1String("error"))) {
        printError(err, text(answer.value(QLatin1String("error"))));
        return 1;
    }
    // A missing or non-string result reads as empty, which is not "done", so an answer of unknown
    // shape ends as a failure and never as a success.
    const QString result = answer.value(QLatin1String("result")).toString();
    QString message = answer.value(QLatin1String("message")).toString();
    if (result == QLatin1String("done")) {
        if (message.isEmpty())
            message = QStringLiteral("state: ") + answer.value(QLatin1String("state")).toString();
        std::fprintf(out, "%s\n", panel_log::printable(message).toUtf8().constData());
        return std::fflush(out) == 0 ? 0 : 1;
    }
    // The text for err is picked in order: the panel's message, then the bare result word, then a
    // fixed sentence, so a failure always has a line to print.
    if (message.isEmpty())
        message =
            result.isEmpty() ? QStringLiteral("the panel's answer is not understood") : result;
    printError(err, message);
    return 1;
}
