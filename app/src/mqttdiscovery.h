// SPDX-License-Identifier: MIT
// The panel as a home-automation hub discovers it over MQTT: retained configurations under
// homeassistant/<component>/<panel id>/<object>/config for one alarm control panel (the state
// and the commands with the code typed at the hub), one binary sensor per presence (occupancy)
// and gas (gas) sensor, and one problem sensor for the panel's trouble, all on one device named
// after the panel's id, with its version. Pure: the caller publishes.
#pragma once

#include "nodetypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

struct MqttTopics {
    explicit MqttTopics(const QString &id);
    QByteArray base;  // alarmpanel/<id>/
    QByteArray availability, state, trouble, event, set;
    QByteArray sensor(uint16_t addr) const;  // alarmpanel/<id>/sensor/0004
};

struct DiscoveredSensor {
    uint16_t addr = 0;
    SensorKind kind = SensorKind::Presence;
    QString name;  // empty: "Presence 0002", "Gas 0004"
};

// {topic, payload} of each configuration.
std::vector<std::pair<QByteArray, QByteArray>>
discoveryConfigs(const QString &id, const QString &version,
                 const std::vector<DiscoveredSensor> &sensors);
// The configuration of one sensor (sent when it first appears).
std::pair<QByteArray, QByteArray> sensorConfig(const QString &id, const QString &version,
                                               const DiscoveredSensor &sensor);
// An id fit for a topic level and a client id: 1 to 64 letters, digits, '-', '_' or '.'.
bool mqttIdOk(const QString &id);
