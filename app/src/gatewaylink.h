// SPDX-License-Identifier: MIT
// The panel's link to the gateway daemon: one registration at a time, made on
// a worker thread (GatewayConnector), reconnected 2 s after each failed
// attempt or lost connection, and released when the link goes.
//
// Reports of presence (node type 9) and gas (node type 6) nodes leave as
// sensorReport(), in the order they arrived. Every signal is emitted on the
// GUI thread, and a registration's registered() always comes before its first
// report: the event thread can deliver a report before the worker that made
// the registration has handed it over, and such a report waits for it.
//
// After each registration (the first and every one after a loss) the link
// reads the level of every presence and gas point of the network (node list
// and point data, on a thread of its own, alarm-levels) and gives each one
// in alarm as sensorLevel(): an alarm that began while the panel was down or
// not registered is not missed.
#pragma once

#include "nodetypes.h"

#include <meshlink/meshlink.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class GatewayConnector;
class JobThread;
class QTimer;

class GatewayLink : public QObject
{
    Q_OBJECT

public:
    // Pause between the end of a failed registration attempt (or a lost
    // connection) and the next attempt.
    static constexpr int ReconnectIntervalMs = 2000;

    explicit GatewayLink(const QByteArray &host, QObject *parent = nullptr);
    // Waits for a registration attempt in flight (within meshlink_register's
    // bound) and unregisters: no signal is emitted once it has returned.
    ~GatewayLink() override;

    // Makes the first attempt; call once the receivers are connected.
    void start();

    bool connected() const { return handle != nullptr; }
    // The gateway line: "Gateway: connecting", "Gateway: connected" or
    // "Gateway: not connected, retrying".
    QString stateText() const;
    const QByteArray &host() const { return gatewayHost; }

signals:
    // A report of a presence or gas node: alarm is its first data byte not 0.
    void sensorReport(SensorKind kind, bool alarm, quint16 addr);
    // A point found in alarm by the level read after a registration.
    void sensorLevel(SensorKind kind, bool alarm, quint16 addr);
    void stateChanged(const QString &text);
    // Registered (first time or again) and connection lost.
    void registered(bool again);
    void lost();

private:
    static void cbData(void *user, uint16_t addr, int desc0, int node_type, int desc2, char *data,
                       int len);
    static void cbClosed(void *user);
    void onAttemptDone();
    void onReport(SensorKind kind, bool alarm, quint16 addr);
    void onLost();
    void reconnect();
    void adopt(meshlink_handle *newHandle);
    void showState();
    void readLevels();

    QByteArray gatewayHost;
    meshlink_handle *handle = nullptr;
    QTimer *reconnectTimer = nullptr;
    bool everRegistered = false;
    bool failureLogged = false;
    QString state;
    struct Report {
        SensorKind kind;
        bool alarm;
        quint16 addr;
    };
    std::vector<Report> early;  // reports ahead of their registration's hand-over
    // Ends a level read between its queries.
    std::atomic<bool> stopping{false};
    // Declared last: destroyed first.
    std::unique_ptr<JobThread> levels;
    std::unique_ptr<GatewayConnector> connector;
};
