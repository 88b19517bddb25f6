// SPDX-License-Identifier: MIT
// The client side of the panel's control socket (controlserver.h): one request line out, one
// answer line back. Blocking, every step within one bound, on plain sockets: it runs in the
// command-line process before (and without) any QCoreApplication.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

enum class ControlOutcome {
    Answered,
    NoPanel,  // no socket, or nobody listening on it
    Failed,  // a panel is there but gave no answer (refused, silent, too slow, garbled)
};

// Tries each path in turn until one is listening, sends the request there and reads its answer
// into *answer (a JSON object). On NoPanel and Failed, *error says why (one line, no request
// in it). The whole call takes at most timeoutMs.
ControlOutcome controlRequest(const QStringList &paths, const QJsonObject &request,
                              QJsonObject *answer, QString *error, int timeoutMs = 10000);

// $XDG_RUNTIME_DIR/alarmpanel/control, then the service's ALARMPANEL_SERVICE_RUNTIME/
// alarmpanel/control (root on the board has a runtime folder of its own).
QStringList controlPaths();
