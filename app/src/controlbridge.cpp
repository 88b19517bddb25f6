// SPDX-License-Identifier: MIT
#include "controlbridge.h"

#include "arming.h"
#include "commandline.h"
#include "historycli.h"
#include "panelcore.h"
#include "panelstore.h"
#include "smscommands.h"
#include "tagdoor.h"

#include <QFileInfo>
#include <QJsonArray>

// Links control requests to the core and builds the status object, from the live core or, when no
// panel runs, from the database. serveControl answers status through panelStatus and hands arm and
// disarm to the core, whose callback sends the reply. statusFromDatabase fills the same state,
// users, since, user and via keys from the stored arming, so one reader can print either result.
// Several fields are left out when they have no value, so a reader must test for a key before
// using it.
QJsonObject panelStatus(const PanelCore &core)
{
    QJsonObject status;
    status[QStringLiteral("state")] = QLatin1String(stateWord(core.state()));
    status[QStringLiteral("users")] = core.hasUsers();
    if (core.stateSinceMs() > 0)
        status[QStringLiteral("since")] = isoTime(core.stateSinceMs());
    if (!core.stateUser().isEmpty())
        status[QStringLiteral("user")] = core.stateUser();
    if (!core.stateVia().isEmpty())
        status[QStringLiteral("via")] = core.stateVia();
    if (const int left = core.countdownSeconds())
        status[QStringLiteral("countdown")] = left;
    status[QStringLiteral("gateway")] = core.gatewayLine();
    status[QStringLiteral("sms")] = core.smsLine();
    status[QStringLiteral("sensors")] = core.sensorLine();
    status[QStringLiteral("smsCommands")] = core.smsCommands()->line();
    if (!core.mqttLine().isEmpty())
        status[QStringLiteral("mqtt")] = core.mqttLine();
    if (!core.centreLine().isEmpty())
        status[QStringLiteral("centre")] = core.centreLine();
    if (core.tags()->configured())
        status[QStringLiteral("tags")] = core.tags()->line();
    // The banner is one string but goes out as a list, so a reader handles it as one; without a
    // banner the key is absent, not an empty list.
    if (!core.alarmBanner().isEmpty())
        status[QStringLiteral("alarms")] = QJsonArray{core.alarmBanner()};
    return status;
}

void serveControl(PanelCore *core, const QJsonObject &request, const ControlServer::Reply &reply)
{
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("status")) {
        reply(panelStatus(*core));
        return;
    }
    if (cmd == QLatin1String("users-changed")) {
        // The reload comes before the reply, so a client that reads "done" knows the core has
        // already been told.
        core->reloadUsers();
        reply(QJsonObject{{QStringLiteral("result"), QStringLiteral("done")}});
        return;
    }
    PanelCore::Request door;
    door.via = PanelCore::Via::Cli;
    door.code = request.value(QStringLiteral("code")).toString().toLatin1();
    const QString mode = request.value(QStringLiteral("mode")).toString();
    // The mode counts for arm alone. An arm request with mode "night", or with none, matches no
    // branch and is answered with the error, without reaching the core.
    if (cmd == QLatin1String("disarm")) {
        door.action = PanelCore::Action::Disarm;
    } else if (cmd == QLatin1String("arm") && mode == QLatin1String("away")) {
        door.action = PanelCore::Action::ArmAway;
    } else if (cmd == QLatin1String("arm") && mode == QLatin1String("home")) {
        door.action = PanelCore::Action::ArmHome;
    } else {
        reply(QJsonObject{{QStringLiteral("error"), QStringLiteral("unknown command")}});
        return;
    }
    // The reply is captured by value, so the callback still holds a valid one if the core calls it
    // after this function has returned.
    core->request(door, [reply](const PanelCore::Answer &answer) {
        reply(QJsonObject{
            {QStringLiteral("result"), QLatin1String(PanelCore::outcomeWord(answer.outcome))},
            {QStringLiteral("state"), QLatin1String(stateWord(answer.state))},
            {QStringLiteral("message"), answer.message},
        });
    });
}

bool statusFromDatabase(const PanelOptions &options, QJsonObject *status, QString *why)
{
    // The caller's own database, else the service's (root on the board).
    QString file = PanelStore::defaultFile();
    if (!QFileInfo::exists(file))
        file = options.serviceStateDir + QLatin1String("/alarmpanel/alarmpanel.db");
    PanelStore store(file);
    if (!store.open(why, true))
        return false;
    const bool users = !store.users(nullptr).empty();
    PanelStore::Arming arming;
    QString error;
    const bool stored = store.arming(&arming, &error);
    // A false return with an empty error means that nothing is stored yet, which is a normal
    // state; only a false return with text is a failed read.
    if (!stored && !error.isEmpty()) {
        *why = error;
        return false;
    }
    // Without a user the panel watches everything; a first user finds it armed away.
    (*status)[QStringLiteral("state")] =
        stored && users ? arming.state : QStringLiteral("armed_away");
    (*status)[QStringLiteral("users")] = users;
    // These details belong to the stored state. Without users a stored "disarmed" is reported as
    // armed_away, and the stored time and name would then describe a different state.
    if (stored && users) {
        (*status)[QStringLiteral("since")] = isoTime(arming.sinceMs);
        if (!arming.user.isEmpty())
            (*status)[QStringLiteral("user")] = arming.user;
        if (!arming.via.isEmpty())
            (*status)[QStringLiteral("via")] = arming.via;
    }
    (*status)[QStringLiteral("panel")] = QStringLiteral("not running");
    return true;
}
