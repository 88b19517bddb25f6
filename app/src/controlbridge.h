// SPDX-License-Identifier: MIT
// What the control socket's requests mean to the panel: `status`, `arm`, `disarm` and
// `users-changed` (controlserver.h frames them) go to the core's one door with "via":"cli";
// and the status read from the database when no panel runs.
#pragma once

#include "controlserver.h"

#include <QJsonObject>
#include <QString>

class PanelCore;
struct PanelOptions;

// The status object: state, since, user, via, countdown, users, gateway, sms, sensors,
// smsCommands, alarms.
QJsonObject panelStatus(const PanelCore &core);
// Answers one request through the core.
void serveControl(PanelCore *core, const QJsonObject &request, const ControlServer::Reply &reply);
// The stored arming state, for alarmpanel --status without a running panel. False with the
// reason when the database cannot be read.
bool statusFromDatabase(const PanelOptions &options, QJsonObject *status, QString *why);
