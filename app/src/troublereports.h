// SPDX-License-Identifier: MIT
// Trouble the panel reports by SMS, besides alarms: a gateway daemon that
// stays unreachable, and presence or gas sensors that drop out of the
// sensor network.
//
// Gateway: unreachable from the start until the first registration, and from
// each lost connection until the next one. After `troubleAfter` of it, while a
// number is applied, one trouble "Alarm panel: sensor gateway not reachable
// since 21:03:05"; once that went out, the return gives one "Alarm panel:
// sensor gateway reachable again at 21:09:12". A shorter outage says nothing.
//
// Sensors: every `superviseEvery` the node list is fetched with
// meshlink_getAllNode on a worker thread of its own (the call blocks for up
// to its own 6 s bound). Every node with a point of node type 9 (presence) or
// 6 (gas) is a sensor from then on; one missing from two lists in a row is
// missing (one trouble), and one trouble when it is back. A failed fetch
// changes nothing. The sensor line sums it up.
//
// Lives on the GUI thread; every signal is emitted there.
#pragma once

#include "nodetypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class GatewayLink;
class JobThread;
class QTimer;

class TroubleReports : public QObject
{
    Q_OBJECT

public:
    TroubleReports(GatewayLink *link, int troubleAfterMs, int superviseEveryMs,
                   QObject *parent = nullptr);
    // Waits for a node list fetch in flight (within its bound).
    ~TroubleReports() override;

    void setNumberApplied(bool applied);
    // A lost gateway is raised as a trouble (history, gatewayTrouble) also without a number,
    // for a monitoring centre; the SMS still needs one.
    void setRaiseAlways(bool always);
    // A sensor's name for the texts ("gas sensor 0004 (Kitchen) missing ..."), empty for none.
    // A name that is not printable ASCII is left out of the texts: they go by SMS.
    void setSensorNames(std::function<QString(uint16_t addr)> nameOf);
    // "Sensors: 2 presence, 1 gas, all present", "Sensors: gas 0004 missing
    // since 21:03", or "Sensors: none seen yet".
    QString sensorLine() const { return line; }
    // The sensors missing now: "gas 0004", "gas 0004 (Kitchen)", ...
    QStringList missingSensors() const;

    // The sensors of the node lists so far, by address; missing after two lists without it.
    struct Seen {
        uint16_t addr = 0;
        SensorKind kind = SensorKind::Presence;
        bool missing = false;
    };
    std::vector<Seen> seen() const;

    // One sensor as found in a node list.
    struct Sensor {
        uint16_t addr = 0;
        SensorKind kind = SensorKind::Presence;
    };

signals:
    // A trouble to send as SMS (ASCII, one SMS part).
    void trouble(const QString &text);
    // A line for the history: trouble raised or cleared.
    void event(const QString &what);
    void sensorLineChanged(const QString &line);
    // The troubles as events: the gateway lost (since) or back, a sensor missing (since) or
    // back. Emitted whether or not an SMS goes.
    void gatewayTrouble(bool lost, const QDateTime &at);
    void sensorTrouble(quint16 addr, bool missing, const QDateTime &at);

private:
    void gatewayDown();
    // "0004", or "0004 (Kitchen)".
    QString sensorText(uint16_t addr) const;
    void gatewayUp();
    void checkGateway();
    void fetchNodes();
    void nodeList(bool ok, const std::vector<Sensor> &sensors);
    void showSensors();
    static QString clock(const QDateTime &at);

    QByteArray host;
    bool numberApplied = false;
    bool raiseAlways = false;
    std::function<QString(uint16_t)> names;
    // Gateway.
    QTimer *unreachableTimer;
    QDateTime downSince;
    bool down = true;
    bool reportedDown = false;
    // Sensors, by address.
    struct Watched {
        SensorKind kind = SensorKind::Presence;
        int misses = 0;
        QDateTime missingSince;
        bool reported = false;
    };
    std::map<uint16_t, Watched> sensors;
    bool everListed = false;
    QTimer *superviseTimer;
    bool fetching = false;
    QString line;
    std::unique_ptr<JobThread> fetcher;
};
