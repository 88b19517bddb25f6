// SPDX-License-Identifier: MIT
#include "mqttdiscovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Builds the MQTT topics and the JSON configurations from which Home Assistant's discovery creates
// the panel, its sensors and a trouble indicator. Each configuration starts from common(), gains
// its own keys and is paired with the topic it belongs on; the pairs are returned, not published
// here. The id runs through topics, unique ids and the device identifier, so a changed id appears
// to the hub as a different panel.
const char Prefix[] = "homeassistant";

// Four digits hold any 16-bit address, so the length is fixed: 0x2A gives "002A".
QString hex4(uint16_t addr)
{
    return QStringLiteral("%1").arg(addr, 4, 16, QLatin1Char('0')).toUpper();
}

// What every configuration of the panel shares: its device, its availability, QoS 1.
QJsonObject common(const QString &id, const QString &version, const MqttTopics &t)
{
    // The identical device identifier in every configuration is what makes the hub group the
    // entities under one device.
    return QJsonObject{{QStringLiteral("availability_topic"), QString::fromUtf8(t.availability)},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
                       {QStringLiteral("qos"), 1},
                       {QStringLiteral("device"),
                        QJsonObject{{QStringLiteral("identifiers"),
                                     QJsonArray{QStringLiteral("alarmpanel_") + id}},
                                    {QStringLiteral("name"), QStringLiteral("Alarm panel ") + id},
                                    {QStringLiteral("model"), QStringLiteral("alarmpanel")},
                                    {QStringLiteral("sw_version"), version}}}};
}

// For id "p1" a sensor gives "homeassistant/binary_sensor/p1/sensor_002A/config". All parts are
// filled in by one arg() call, so a "%" sequence inside one of them is not replaced again.
QByteArray topic(const char *component, const QString &id, const QString &object)
{
    return QStringLiteral("%1/%2/%3/%4/config")
        .arg(QLatin1String(Prefix), QLatin1String(component), id, object)
        .toUtf8();
}

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

// The other topics are built from base, and members are initialised in the order of their
// declaration, so base has to be declared before them. Id "p1" gives "alarmpanel/p1/" and, for
// commands, "alarmpanel/p1/set".
MqttTopics::MqttTopics(const QString &id)
    : base(QByteArrayLiteral("alarmpanel/") + id.toUtf8() + '/'),
      availability(base + "availability"),
      state(base + "state"),
      trouble(base + "trouble"),
      event(base + "event"),
      set(base + "set")
{ }

QByteArray MqttTopics::sensor(uint16_t addr) const
{
    return base + "sensor/" + hex4(addr).toLatin1();
}

// Also used by discoveryConfigs(), so a sensor announced on its own gets the same topic and
// content as in the full set.
std::pair<QByteArray, QByteArray> sensorConfig(const QString &id, const QString &version,
                                               const DiscoveredSensor &sensor)
{
    const MqttTopics t(id);
    const bool gas = sensor.kind == SensorKind::Gas;
    const QString addr = hex4(sensor.addr);
    QJsonObject o = common(id, version, t);
    // An unnamed gas sensor at 0x2A is shown as "Gas 002A".
    o.insert(QStringLiteral("name"),
             sensor.name.isEmpty()
                 ? (gas ? QStringLiteral("Gas ") : QStringLiteral("Presence ")) + addr
                 : sensor.name);
    // Made from the address and not the name, so a renamed sensor stays the same entity at the
    // hub.
    o.insert(QStringLiteral("unique_id"), QStringLiteral("alarmpanel_%1_sensor_%2").arg(id, addr));
    o.insert(QStringLiteral("state_topic"), QString::fromUtf8(t.sensor(sensor.addr)));
    // The hub evaluates this on each state message, which must be JSON with an "alarm" member; ON
    // and OFF are its default binary sensor payloads.
    o.insert(QStringLiteral("value_template"),
             QStringLiteral("{{ 'ON' if value_json.alarm else 'OFF' }}"));
    o.insert(QStringLiteral("device_class"),
             gas ? QStringLiteral("gas") : QStringLiteral("occupancy"));
    return {topic("binary_sensor", id, QStringLiteral("sensor_") + addr), json(o)};
}

// Returns the panel first, then the sensors in the order given, then the trouble indicator; with
// no sensors there are still two entries.
std::vector<std::pair<QByteArray, QByteArray>>
discoveryConfigs(const QString &id, const QString &version,
                 const std::vector<DiscoveredSensor> &sensors)
{
    const MqttTopics t(id);
    std::vector<std::pair<QByteArray, QByteArray>> configs;

    QJsonObject panel = common(id, version, t);
    panel.insert(QStringLiteral("name"), QStringLiteral("Alarm"));
    panel.insert(QStringLiteral("unique_id"), QStringLiteral("alarmpanel_%1_panel").arg(id));
    panel.insert(QStringLiteral("state_topic"), QString::fromUtf8(t.state));
    panel.insert(QStringLiteral("command_topic"), QString::fromUtf8(t.set));
    // The code typed at the hub travels in the command, as a JSON string (leading zeros).
    panel.insert(QStringLiteral("code"), QStringLiteral("REMOTE_CODE"));
    // Arming needs the code as well as disarming, so the hub asks for it in both cases.
    panel.insert(QStringLiteral("code_arm_required"), true);
    panel.insert(QStringLiteral("code_disarm_required"), true);
    // tojson adds the quotes and escapes around the code, so the template has none there:
    // disarming with 0420 sends {"action":"DISARM","code":"0420"}.
    panel.insert(QStringLiteral("command_template"),
                 QStringLiteral("{\"action\":\"{{ action }}\",\"code\":{{ code | tojson }}}"));
    // Limits the hub's arming choices to these two modes.
    panel.insert(QStringLiteral("supported_features"),
                 QJsonArray{QStringLiteral("arm_home"), QStringLiteral("arm_away")});
    configs.emplace_back(topic("alarm_control_panel", id, QStringLiteral("panel")), json(panel));

    for (const DiscoveredSensor &s : sensors)
        configs.push_back(sensorConfig(id, version, s));

    QJsonObject trouble = common(id, version, t);
    trouble.insert(QStringLiteral("name"), QStringLiteral("Trouble"));
    trouble.insert(QStringLiteral("unique_id"), QStringLiteral("alarmpanel_%1_trouble").arg(id));
    trouble.insert(QStringLiteral("state_topic"), QString::fromUtf8(t.trouble));
    // One condition is enough for ON. The length filter binds tighter than the comparison, so one
    // missing sensor gives 1 > 0 and reports trouble even while the gateway is "ok".
    trouble.insert(QStringLiteral("value_template"),
                   QStringLiteral("{{ 'ON' if value_json.gateway != 'ok' or "
                                  "value_json.sensors_missing | length > 0 or "
                                  "value_json.code_lock else 'OFF' }}"));
    trouble.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
    trouble.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
    configs.emplace_back(topic("binary_sensor", id, QStringLiteral("trouble")), json(trouble));
    return configs;
}

// Accepts 1 to 64 ASCII letters, digits, "-", "_" or ".". The id becomes a topic level, where "/"
// would add a level and "+" or "#" are wildcards.
bool mqttIdOk(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    for (const QChar c : id) {
        // Comparing code units keeps out letters beyond ASCII, such as "é".
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}
