// SPDX-License-Identifier: MIT
#include "storecli.h"

#include "controlclient.h"
#include "panelstore.h"

#include <QFileInfo>
#include <QJsonObject>

// Shared ends of the list commands: errors go to err in one format and give exit status 1, which
// callers return directly.
int refuse(std::FILE *err, const QString &reason)
{
    std::fprintf(err, "alarmpanel: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

int cannotUseDatabase(std::FILE *err, const QString &reason)
{
    return refuse(err, QStringLiteral("cannot use the database: %1").arg(reason));
}

bool openToList(PanelStore &store, std::FILE *err, int *status)
{
    *status = 0;
    if (!QFileInfo::exists(store.fileName()))
        return false;
    QString error;
    if (store.open(&error, true))
        return true;
    // A failed open of a database without tables still counts as an empty list, so status stays 0.
    if (!store.holdsNoHistory())
        *status = cannotUseDatabase(err, error);
    return false;
}

void tellRunningPanel()
{
    QJsonObject answer;
    QString error;
    // The result is ignored: the change is already stored, whether or not a panel answers.
    controlRequest(controlPaths(),
                   QJsonObject{{QStringLiteral("cmd"), QStringLiteral("users-changed")}}, &answer,
                   &error, 1000);
}
