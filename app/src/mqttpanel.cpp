// SPDX-License-Identifier: MIT
#include "mqttpanel.h"

#include "arming.h"
#include "historycli.h"
#include "jobthread.h"
#include "logging.h"
#include "panelcore.h"
#include "panelstore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSettings>
#include <QSysInfo>

#include <utility>

namespace {

// Owed events read at a time, and at most in flight.
constexpr int ReadBatch = 100;
// pump() starts no read with this many events unacknowledged. It equals the in-flight limit that
// MqttLink::start() gives the library.
constexpr int Window = 100;

QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Four upper-case digits, zero-padded: 42 gives "002A".
QString hex4(uint16_t addr)
{
    return QStringLiteral("%1").arg(addr, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// Stops at the first setting that cannot be used; `link` and `id` may be partly filled by then and
// count only when it returns true. A missing host leaves `problem` untouched, which lets the
// caller tell "off" from "wrong".
bool MqttPanel::readSettings(QSettings &settings, MqttLink::Settings *link, QString *id,
                             QString *problem)
{
    link->host = settings.value(QStringLiteral("mqtt/host")).toString().trimmed();
    if (link->host.isEmpty())
        return false;
    link->caFile = settings.value(QStringLiteral("mqtt/cafile")).toString();
    bool ok = false;
    const int port = settings.value(QStringLiteral("mqtt/port")).toInt(&ok);
    // A port that is missing or not a number becomes 1883, or 8883 with a CA file. "0" does parse,
    // so it stays 0 and is reported below.
    link->port = ok ? port : (link->caFile.isEmpty() ? 1883 : 8883);
    if (link->port < 1 || link->port > 65535) {
        *problem = QStringLiteral("mqtt/port %1 is no port").arg(link->port);
        return false;
    }
    const int keepalive = settings.value(QStringLiteral("mqtt/keepalive")).toInt(&ok);
    link->keepaliveSeconds = ok ? keepalive : 30;
    if (link->keepaliveSeconds < 5 || link->keepaliveSeconds > 3600) {
        *problem = QStringLiteral("mqtt/keepalive is 5 to 3600 seconds");
        return false;
    }
    *id = settings.value(QStringLiteral("mqtt/id"), QSysInfo::machineHostName()).toString();
    if (!mqttIdOk(*id)) {
        *problem = QStringLiteral("mqtt/id \"%1\" is not 1 to 64 letters, digits, '-', '_' or '.'")
                       .arg(id->left(64));
        return false;
    }
    // A broker closes the older of two connections with the same client id, so two panels sharing
    // mqtt/id would keep throwing each other off.
    link->clientId = QStringLiteral("alarmpanel-") + *id;
    link->user = settings.value(QStringLiteral("mqtt/user")).toString();
    const QString passwordFile = settings.value(QStringLiteral("mqtt/passwordFile")).toString();
    if (!passwordFile.isEmpty()) {
        QFile f(passwordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            *problem =
                QStringLiteral("mqtt/passwordFile %1: %2").arg(passwordFile, f.errorString());
            return false;
        }
        link->password = f.readLine(4096).trimmed();
    }
    return true;
}

MqttPanel::MqttPanel(PanelCore *core_, MqttLink::Settings settings, const QString &id_,
                     QObject *parent)
    : QObject(parent),
      core(core_),
      waker(std::make_shared<Waker>()),
      id(id_),
      topics(id_),
      outbox(new JobThread("mqtt-outbox"))
{
    waker->panel = this;
    // The link takes its settings over here, so the will has to be filled in before the move. It
    // uses the topic on which publishRetained() says online.
    settings.willTopic = topics.availability;
    settings.willPayload = QByteArrayLiteral("offline");
    link = std::make_unique<MqttLink>(std::move(settings));
    connect(link.get(), &MqttLink::connectedChanged, this, &MqttPanel::connectedChanged);
    connect(link.get(), &MqttLink::message, this, &MqttPanel::message);
    connect(link.get(), &MqttLink::published, this, &MqttPanel::published);
    connect(link.get(), &MqttLink::failed, this, [this](const QString &reason) {
        // Retries tend to fail alike; the same reason is logged and shown once, until it changes
        // or a connection clears `failure`.
        if (reason == failure)
            return;
        failure = reason;
        qCWarning(logMqtt, "broker: %s; retrying", qPrintable(reason));
        emit statusLineChanged(statusLine());
    });
    connect(core, &PanelCore::stateChanged, this, &MqttPanel::publishState);
    connect(core, &PanelCore::usersChanged, this, [this] {
        publishState();
        pump();  // alarmpanel --user wrote its event beside the panel
    });
    connect(core, &PanelCore::sensorReported, this, &MqttPanel::sensorReported);
    connect(core, &PanelCore::sensorLineChanged, this, [this] {
        updateSensors();
        publishTrouble();
    });
    connect(core, &PanelCore::gatewayLineChanged, this, [this] { publishTrouble(); });
    connect(core, &PanelCore::codeLockChanged, this, [this] { publishTrouble(); });
}

MqttPanel::~MqttPanel()
{
    {
        // Once `panel` is null, the store's writing thread queues no more calls to this object;
        // the Waker itself lives on in the store's callback. The outbox is joined last, as its
        // jobs hold `this` too.
        const std::lock_guard<std::mutex> guard(waker->mutex);
        waker->panel = nullptr;
    }
    link->stop(topics.availability, QByteArrayLiteral("offline"));
    outbox.reset();  // what it still has to write, then joined
}

bool MqttPanel::start(QString *error)
{
    PanelStore *store = core->store();
    // Every event from now on is owed to the broker, on the disk in its own transaction.
    std::shared_ptr<Waker> w = waker;
    // Posted before the link starts, so ahead of any read from pump(). `store` is a plain pointer:
    // the store has to outlive the outbox thread. A failure here is only logged, and the link is
    // started all the same.
    outbox->post([store, w] {
        QString why;
        const bool ok = store->open(&why) && store->setMqttOutbox(true, &why, [w] {
            // On the writing thread: only a queued call, under the lock that
            // the destructor takes.
            const std::lock_guard<std::mutex> guard(w->mutex);
            if (w->panel)
                QMetaObject::invokeMethod(w->panel, &MqttPanel::pump, Qt::QueuedConnection);
        });
        if (!ok)
            qCWarning(logMqtt, "no MQTT outbox: %s", qPrintable(why));
    });
    if (!link->start(error))
        return false;
    emit statusLineChanged(statusLine());
    return true;
}

QString MqttPanel::statusLine() const
{
    if (link->isConnected())
        return tr("MQTT: connected");
    return failure.isEmpty() ? tr("MQTT: not connected, retrying")
                             : tr("MQTT: not connected, retrying (%1)").arg(failure);
}

void MqttPanel::connectedChanged(bool connected, const QString &reason)
{
    // The new number makes owedRead() drop a read begun for an earlier connection. That read will
    // not clear `reading`, so it is cleared here. With `readUpTo` at 0, reading starts again from
    // the oldest event still owed.
    ++generation;
    inFlight.clear();
    reading = false;
    readUpTo = 0;
    if (connected) {
        failure.clear();
        qCInfo(logMqtt, "connected to the broker as %s", qPrintable(id));
        link->subscribe(topics.set, 1);
        link->subscribe(QByteArrayLiteral("homeassistant/status"), 1);
        publishRetained();
        pump();
    } else {
        qCWarning(logMqtt, "broker: %s; retrying", qPrintable(reason));
    }
    emit statusLineChanged(statusLine());
}

void MqttPanel::publishRetained()
{
    link->publish(topics.availability, QByteArrayLiteral("online"), 1, true);
    // Goes ahead of the rest because discovery, the sensor topics and the trouble payload are all
    // built from `sensors`, which this brings up to date with the core.
    updateSensors();
    publishDiscovery();
    publishState();
    for (const auto &s : sensors)
        publishSensor(s.first, s.second);
    publishTrouble(true);
}

void MqttPanel::publishDiscovery()
{
    for (const auto &c : discoveryConfigs(id, QStringLiteral(ALARMPANEL_VERSION), discovered()))
        link->publish(c.first, c.second, 1, true);
    for (auto &s : sensors)
        s.second.discovered = true;
}

std::vector<DiscoveredSensor> MqttPanel::discovered() const
{
    std::vector<DiscoveredSensor> list;
    for (const auto &s : sensors) {
        // A name that is just the address, such as "0004", is passed as empty, which stands for a
        // default like "Gas 0004".
        const QString name = core->sensorName(s.first);
        list.push_back({s.first, s.second.kind, name == hex4(s.first) ? QString() : name});
    }
    return list;
}

void MqttPanel::publishState()
{
    link->publish(topics.state, QByteArray(stateWord(core->state())), 1, true);
}

// Sends only a payload that differs from the last. The bytes can be compared because QJsonObject
// sorts its keys and the map lists addresses in ascending order. `always` is for a new connection
// or a returning hub, which need it even unchanged.
void MqttPanel::publishTrouble(bool always)
{
    QJsonArray missing;
    for (const auto &s : sensors)
        if (!s.second.present)
            missing.append(hex4(s.first));
    const QByteArray payload = json(QJsonObject{
        {QStringLiteral("gateway"),
         core->gatewayConnected() ? QStringLiteral("ok") : QStringLiteral("not_connected")},
        {QStringLiteral("sensors_missing"), missing},
        {QStringLiteral("code_lock"), core->codeLocked()}});
    if (payload == lastTrouble && !always)
        return;
    lastTrouble = payload;
    if (link->isConnected())
        link->publish(topics.trouble, payload, 1, true);
}

void MqttPanel::updateSensors()
{
    for (const PanelCore::SeenSensor &seen : core->sensors()) {
        // A first sight creates the entry with `discovered` false, which counts as a change.
        // Without a connection the values are only kept; publishRetained() sends them later.
        Sensor &s = sensors[seen.addr];
        const bool changed = s.kind != seen.kind || s.present != seen.present || !s.discovered;
        s.kind = seen.kind;
        s.present = seen.present;
        if (changed && link->isConnected())
            publishSensor(seen.addr, s);
    }
}

// Sets `alarm`, which updateSensors() leaves alone, just as this leaves `present`. A repeat of a
// known report publishes nothing.
void MqttPanel::sensorReported(SensorKind kind, bool alarm, quint16 addr)
{
    Sensor &s = sensors[addr];
    const bool changed = s.kind != kind || s.alarm != alarm || !s.discovered;
    s.kind = kind;
    s.alarm = alarm;
    if (changed && link->isConnected())
        publishSensor(addr, s);
}

void MqttPanel::publishSensor(uint16_t addr, const Sensor &s)
{
    // The configuration goes out ahead of the first state. `s` has to be the map's own entry for
    // `addr`: it is const, so the flag is set through `sensors`.
    if (!s.discovered) {
        const QString name = core->sensorName(addr);
        const auto c = sensorConfig(id, QStringLiteral(ALARMPANEL_VERSION),
                                    {addr, s.kind, name == hex4(addr) ? QString() : name});
        link->publish(c.first, c.second, 1, true);
        sensors[addr].discovered = true;
    }
    link->publish(topics.sensor(addr),
                  json(QJsonObject{{QStringLiteral("kind"), s.kind == SensorKind::Gas
                                                                ? QStringLiteral("gas")
                                                                : QStringLiteral("presence")},
                                   {QStringLiteral("alarm"), s.alarm},
                                   {QStringLiteral("present"), s.present}}),
                  1, true);
}

void MqttPanel::message(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    if (topic == "homeassistant/status") {
        // The hub came back: it forgot what was not retained for it.
        if (payload == "online") {
            publishDiscovery();
            publishState();
            for (const auto &s : sensors)
                publishSensor(s.first, s.second);
            publishTrouble(true);
        }
        return;
    }
    if (topic != topics.set)
        return;
    // A command kept by the broker would run again at every connection.
    if (retained) {
        if (!payload.isEmpty()) {
            qCWarning(logMqtt, "retained command on %s ignored and cleared",
                      topics.set.constData());
            // An empty retained message makes the broker forget the one it keeps. It also comes
            // back on this subscription, unmarked, and command() drops it as empty.
            link->publish(topics.set, QByteArray(), 1, true);
        }
        return;
    }
    command(payload);
}

void MqttPanel::command(const QByteArray &payload)
{
    if (payload.isEmpty())
        return;  // a retained command cleared
    if (payload.size() > MaxCommandBytes) {
        qCWarning(logMqtt, "command of %lld bytes ignored", static_cast<long long>(payload.size()));
        return;
    }
    QJsonParseError parsed{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &parsed);
    const QJsonObject o = doc.object();
    const QString action = o.value(QStringLiteral("action")).toString();
    const struct {
        const char *word;
        PanelCore::Action action;
    } actions[] = {{"ARM_AWAY", PanelCore::Action::ArmAway},
                   {"ARM_HOME", PanelCore::Action::ArmHome},
                   {"DISARM", PanelCore::Action::Disarm},
                   {"TEST", PanelCore::Action::Test}};
    PanelCore::Request request;
    request.via = PanelCore::Via::Mqtt;
    bool known = false;
    for (const auto &a : actions) {
        if (action == QLatin1String(a.word)) {
            request.action = a.action;
            known = true;
        }
    }
    // Only logged, with no result published, so a result names one of the four words above. The
    // log gives the size and not the payload, which may hold a code.
    if (parsed.error != QJsonParseError::NoError || !doc.isObject() || !known) {
        qCWarning(logMqtt, "command not understood (%lld bytes) ignored",
                  static_cast<long long>(payload.size()));
        return;
    }
    const QJsonValue code = o.value(QStringLiteral("code"));
    // A missing code goes on to the core as an empty one; null is refused like a number.
    if (!code.isString() && !code.isUndefined()) {
        // A number would have lost its leading zeros.
        result(action, "refused", tr("the code must be a JSON string"));
        return;
    }
    if (pendingCommands >= MaxPendingCommands) {
        result(action, "busy", tr("too many commands waiting"));
        return;
    }
    request.code = code.toString().toLatin1();
    // Raised before the request, since the answer's callback lowers it. With four waiting, a fifth
    // command gets "busy" and does not reach the core.
    ++pendingCommands;
    core->request(request, [this, action](const PanelCore::Answer &a) {
        --pendingCommands;
        result(action, PanelCore::outcomeWord(a.outcome), a.message);
    });
}

// Goes straight to the event topic, not through the outbox, so it carries no `id` and is not kept
// on the disk.
void MqttPanel::result(const QString &command, const char *result, const QString &message)
{
    QJsonObject o{{QStringLiteral("time"), isoTime(QDateTime::currentMSecsSinceEpoch())},
                  {QStringLiteral("event"), tr("command %1: %2").arg(command, message)},
                  {QStringLiteral("via"), QStringLiteral("mqtt")},
                  {QStringLiteral("command"), command},
                  {QStringLiteral("result"), QLatin1String(result)}};
    link->publish(topics.event, json(o), 1, false);
}

// Returns at once when there is nothing to do yet, so callers need not check first. The store is
// read and the JSON built on the outbox thread; `after` and `gen` are copied for it, and
// owedRead() gets the result on this thread.
void MqttPanel::pump()
{
    if (!link->isConnected() || reading || inFlight.size() >= size_t(Window))
        return;
    reading = true;
    PanelStore *store = core->store();
    const int64_t after = readUpTo;
    const int gen = generation;
    outbox->post([this, store, after, gen] {
        const std::vector<PanelStore::Event> owed = store->mqttOwed(after, ReadBatch, nullptr);
        std::vector<int64_t> ids;
        std::vector<QByteArray> payloads;
        for (const PanelStore::Event &e : owed) {
            QJsonObject o = eventJson(e);
            o.insert(QStringLiteral("id"), qint64(e.id));
            ids.push_back(e.id);
            payloads.push_back(json(o));
        }
        QMetaObject::invokeMethod(
            this, [this, ids, payloads, gen] { owedRead(ids, payloads, gen); },
            Qt::QueuedConnection);
    });
}

void MqttPanel::owedRead(const std::vector<int64_t> &ids, const std::vector<QByteArray> &payloads,
                         int gen)
{
    if (gen != generation)
        return;  // read for a connection that is gone; the new one reads again
    reading = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        const int mid = link->publish(topics.event, payloads[i], 1, false);
        if (mid < 0)
            return;  // lost meanwhile: the next connection starts again
        // The acknowledgement cannot come before this entry is made: published() reaches this
        // thread as a queued call. Ids 5, 6 and 9 leave `readUpTo` at 9, where the next read goes
        // on.
        inFlight[mid] = ids[i];
        readUpTo = ids[i];
    }
    // A full batch may have more behind it; pump() still holds back while the window is full.
    if (ids.size() == size_t(ReadBatch))
        pump();
}

void MqttPanel::published(int mid)
{
    // State, sensor and configuration messages are acknowledged here too, but only events are in
    // `inFlight`. Ids from before a reconnection were cleared from it, and their events are read
    // again.
    const auto it = inFlight.find(mid);
    if (it == inFlight.end())
        return;
    delivered.push_back(it->second);
    inFlight.erase(it);
    if (!flushQueued) {
        // Acknowledgements arriving together leave the outbox in one write.
        flushQueued = true;
        QMetaObject::invokeMethod(this, &MqttPanel::flushDelivered, Qt::QueuedConnection);
    }
    // With 100 in flight, the next read waits until 49 are left, so that it can fetch many events
    // at once.
    if (inFlight.size() < size_t(Window) / 2)
        pump();
}

void MqttPanel::flushDelivered()
{
    flushQueued = false;
    if (delivered.empty())
        return;
    PanelStore *store = core->store();
    // Until this job has run the events are still owed. If the program ends first they go out
    // again with the same `id`, by which a receiver can tell the repeat.
    outbox->post([store, ids = std::move(delivered)] {
        QString why;
        if (!store->mqttDelivered(ids, &why))
            qCWarning(logMqtt, "MQTT outbox: %s", qPrintable(why));
    });
    // The move leaves the vector in an unspecified state; this makes it surely empty for the next
    // acknowledgements.
    delivered.clear();
}
