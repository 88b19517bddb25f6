// SPDX-License-Identifier: MIT
#include "historycli.h"

#include "commandline.h"
#include "logging.h"
#include "panelstore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// Prints stored events either as text lines or as one JSON object per line. printHistory picks the
// database file, opens the store and reads the events, then formats them one by one: isoTime gives
// the time in both forms, detail the text suffix and eventJson the object. Events go to out and
// messages about missing or unreadable history to err, so piped output holds no diagnostics.
QString isoTime(int64_t ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    const int offset = local.offsetFromUtc() / 60;
    // The sign is kept apart from the digits: UTC-03:30 gives offset -210 and minutes 210, printed
    // as "-", "03" and "30".
    const int minutes = offset < 0 ? -offset : offset;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// " (by alice via keypad, now armed_away)": who, how, and the arming state after it, as far as
// the event has them.
QString detail(const PanelStore::Event &e)
{
    QStringList parts;
    if (!e.user.isEmpty())
        parts << QStringLiteral("by ") + e.user;
    if (!e.via.isEmpty())
        parts << QStringLiteral("via ") + e.via;
    QString text = parts.join(QLatin1Char(' '));
    // The comma appears only after a user or a way: a state alone gives " (now armed_away)".
    if (!e.state.isEmpty())
        text += (text.isEmpty() ? QStringLiteral("now ") : QStringLiteral(", now ")) + e.state;
    return text.isEmpty() ? text : QStringLiteral(" (%1)").arg(text);
}

}  // namespace

QJsonObject eventJson(const PanelStore::Event &e)
{
    QJsonObject object{{QStringLiteral("time"), isoTime(e.atMs)},
                       {QStringLiteral("event"), e.what}};
    // The values are references into e, so the table copies no string and must not outlive the
    // event.
    const struct {
        const char *key;
        const QString &value;
    } details[] = {{"user", e.user}, {"via", e.via}, {"state", e.state}};
    for (const auto &d : details) {
        if (!d.value.isEmpty())
            object.insert(QLatin1String(d.key), d.value);
    }
    return object;
}

int printHistory(const PanelOptions &options, std::FILE *out, std::FILE *err)
{
    QString file = PanelStore::defaultFile();
    const QString serviceFile =
        options.serviceStateDir + QLatin1String("/alarmpanel/alarmpanel.db");
    // The default file wins whenever it exists; the service's database is only the fallback.
    const bool ofService = !QFileInfo::exists(file) && QFileInfo::exists(serviceFile);
    if (ofService)
        file = serviceFile;
    else if (!QFileInfo::exists(file)) {
        std::fprintf(err, "alarmpanel: no history yet (%s does not exist)\n", qPrintable(file));
        return 0;
    }
    PanelStore store(file);
    QString error;
    if (!store.open(&error, true)) {
        // A database without history is not a failure: status 0, like a missing file.
        if (store.holdsNoHistory()) {
            std::fprintf(err, "alarmpanel: no history yet (%s holds none)\n", qPrintable(file));
            return 0;
        }
        std::fprintf(err, "alarmpanel: cannot read the history: %s\n", qPrintable(error));
        return 1;
    }
    const std::vector<PanelStore::Event> events = store.events(options.sinceMs, 0, &error);
    // An empty vector is also a valid result, so failure is recognised by the error text.
    if (!error.isEmpty()) {
        std::fprintf(err, "alarmpanel: cannot read the history: %s\n", qPrintable(error));
        return 1;
    }
    // With json this heading would break the rule of one object per line.
    if (ofService && !options.json)
        std::fprintf(out, "History of the panel's service, %s:\n", qPrintable(file));
    for (const PanelStore::Event &e : events) {
        if (options.json) {
            std::fprintf(out, "%s\n",
                         QJsonDocument(eventJson(e)).toJson(QJsonDocument::Compact).constData());
        } else {
            std::fprintf(out, "%s  %s\n", qPrintable(isoTime(e.atMs)),
                         panel_log::printable(e.what + detail(e)).toUtf8().constData());
        }
    }
    // Buffered output may fail only when flushed, for example on a full disk.
    return std::fflush(out) == 0 ? 0 : 1;
}
