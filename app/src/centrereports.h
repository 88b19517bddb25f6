// SPDX-License-Identifier: MIT
// What the panel owes its monitoring centre, kept through power cuts: each event is committed
// to the database (in the transaction of what caused it) before it goes, keeps its sequence
// number and time, and leaves the outbox on the centre's ACK. The link (centrelink.h) sends
// them one at a time, in order. While the IP path has failed the events wait, the household
// hears of it by SMS (alarms go by SMS anyway when a number is applied), and once the path is
// back the owed events go in order behind a report of the failure and its restore.
//
// Lives on the GUI thread, beside the panel's core; nothing here blocks.
#pragma once

#include "centrelink.h"
#include "panelstore.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class JobThread;
class QSettings;

class CentreReports : public QObject
{
    Q_OBJECT

public:
    // The link's settings and centre/testEvery (hours between periodic test reports, 0 for
    // none; default 24). False as CentreLink::readSettings is.
    static bool readSettings(const QSettings &settings, CentreLink::Settings *link,
                             int *testEveryMs, QString *problem);

    CentreReports(CentreLink::Settings settings, int testEveryMs, PanelStore *store,
                  JobThread *writer, QObject *parent = nullptr);
    ~CentreReports() override;

    // Connects to the centre and starts the periodic test.
    void start();
    // What the last run left owed, and the highest serial it may have used; nothing goes
    // before this (events owed meanwhile wait in memory).
    void resume(int64_t reserved, const std::vector<PanelStore::CentreEvent> &owed);
    // An event owed now (atMs: when it happened), added to the change for the caller to
    // commit; it goes once the commit is done (written()).
    void owe(PanelStore::Change *change, dc09::Event event, int number, int64_t atMs);
    // The same, in a commit of its own.
    void owe(dc09::Event event, int number, int64_t atMs);
    // Events of a commit (stored, or not when the disk failed): they go now.
    void written(const std::vector<PanelStore::CentreEvent> &events);

    // "Centre: connected, last ACK 21:03:05", "Centre: not reachable since 21:00",
    // "Centre: connecting".
    QString statusLine() const;
    CentreLink *link() const { return centre.get(); }

signals:
    void statusLineChanged(const QString &line);
    // A line for the history.
    void event(const QString &what);
    // A trouble for the household, by SMS (ASCII).
    void trouble(const QString &text);

private:
    void acknowledged(const CentreLink::Report &r);
    void refused(const CentreLink::Report &r);
    void pathChanged(bool failed, const QDateTime &since);
    // Takes the serials out of the outbox (gathered into one commit while one is queued).
    void done(int64_t serial);
    void showLine();

    PanelStore *store;
    JobThread *writer;
    std::unique_ptr<CentreLink> centre;
    bool resumed = false;
    bool restoreOwed = false;  // the last run's failure is owed, its restore not
    struct Waiting {
        dc09::Event event;
        int number;
        int64_t atMs;
    };
    std::vector<Waiting> waiting;  // owed before resume()
    struct Done;
    std::shared_ptr<Done> doneQueue;
    QTimer testTimer;
    QDateTime lastAck;
    QString line;
};
