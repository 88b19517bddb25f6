// SPDX-License-Identifier: MIT
// The panel on an MQTT broker, under alarmpanel/<id>/ (docs/app.md, "MQTT"):
//   availability  online / offline (the last will, and a clean stop), retained
//   state         the arming state's word, retained
//   sensor/<addr> {"kind":"gas","alarm":false,"present":true}, retained
//   trouble       {"gateway":"ok","sensors_missing":[],"code_lock":false}, retained
//   event         each history event ({"id":..} and the --history --json object), and the
//                 result of each command taken on `set`
//   set           commands {"action":"DISARM","code":"1234"}, through the core's door
// and the hub's discovery configurations (mqttdiscovery.h). Retained topics are published again
// at each connection. Events go through the store's MQTT outbox: on the disk before they are
// published, out of it at the broker's acknowledgement, again after a restart.
//
// Off unless the setting mqtt/host is set. Lives on the GUI thread; the broker's network and
// the outbox's reads and writes run on threads of their own.
#pragma once

#include "mqttdiscovery.h"
#include "mqttlink.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class JobThread;
class PanelCore;
class QSettings;

class MqttPanel : public QObject
{
    Q_OBJECT

public:
    // A command larger than this on `set` is ignored.
    static constexpr int MaxCommandBytes = 1024;
    // Commands waiting for their code check; more are refused as busy.
    static constexpr int MaxPendingCommands = 4;

    // The link's settings and the panel's id from the settings file; false when mqtt/host is not
    // set, or with the reason in *problem when the settings cannot be used.
    static bool readSettings(QSettings &settings, MqttLink::Settings *link, QString *id,
                             QString *problem);

    MqttPanel(PanelCore *core, MqttLink::Settings settings, const QString &id,
              QObject *parent = nullptr);
    // Publishes offline, disconnects, and ends the outbox's thread.
    ~MqttPanel() override;

    bool start(QString *error);
    // "MQTT: connected" or "MQTT: not connected, retrying", with the last attempt's failure
    // when there was one ("... retrying (not authorised)").
    QString statusLine() const;

signals:
    void statusLineChanged(const QString &line);

private:
    struct Sensor {
        SensorKind kind = SensorKind::Presence;
        bool alarm = false;
        bool present = true;
        bool discovered = false;
    };

    void connectedChanged(bool connected, const QString &reason);
    void message(const QByteArray &topic, const QByteArray &payload, bool retained);
    void command(const QByteArray &payload);
    void result(const QString &command, const char *result, const QString &message);

    void publishRetained();
    void publishDiscovery();
    void publishState();
    void publishTrouble(bool always = false);
    void updateSensors();
    void sensorReported(SensorKind kind, bool alarm, quint16 addr);
    void publishSensor(uint16_t addr, const Sensor &s);
    std::vector<DiscoveredSensor> discovered() const;

    // The outbox: owed events read in order and published, a window at a time.
    void pump();
    void owedRead(const std::vector<int64_t> &ids, const std::vector<QByteArray> &payloads,
                  int generation);
    void published(int mid);
    void flushDelivered();

    PanelCore *core;
    // The store's note of new events, until this object goes.
    struct Waker {
        std::mutex mutex;
        MqttPanel *panel = nullptr;
    };
    std::shared_ptr<Waker> waker;
    const QString id;
    const MqttTopics topics;
    std::unique_ptr<MqttLink> link;
    std::unique_ptr<JobThread> outbox;
    std::map<uint16_t, Sensor> sensors;
    QByteArray lastTrouble;
    QString failure;  // of the last attempt, until a connection
    int pendingCommands = 0;

    // Per connection: each connection starts again from the oldest owed event.
    int generation = 0;
    bool reading = false;
    int64_t readUpTo = 0;
    std::map<int, int64_t> inFlight;  // message id -> event id
    std::vector<int64_t> delivered;
    bool flushQueued = false;
};
