// SPDX-License-Identifier: MIT
#include "mqttlink.h"

#include "logging.h"
#include "mosquittoapi.h"

#include <QFileInfo>
#include <QMetaObject>

#include <chrono>
#include <utility>

namespace { }  // namespace

// Runs one libmosquitto client and carries its callbacks over to the thread of the owning object.
// start() configures the client in full, then launches the network thread; from there the library
// calls the static functions with `self`, and they copy what they need and queue a lambda that
// sets `up` or emits a signal. `running` and `up` therefore need no lock. The exception is the
// clean stop: the owning thread sleeps in stop(), so onPublish() has to wake it directly through
// `stopMutex` and `stopAcked`.
MqttLink::MqttLink(Settings settings_, QObject *parent)
    : QObject(parent), settings(std::move(settings_))
{ }

MqttLink::~MqttLink()
{
    // The network thread calls back with this object as `self`, so it has to be joined before the
    // client is destroyed. After a failed start() `mosq` can be set with `running` false; then
    // only the destroy is left to do.
    stop();
    if (mosq)
        api->destroy(mosq);
}

bool MqttLink::start(QString *error)
{
    api = mosquittoApi(error);
    if (!api)
        return false;
    const QByteArray id = settings.clientId.toUtf8();
    // True asks for a clean session: the broker keeps no subscriptions between connections, so the
    // owner subscribes again at each connectedChanged(true).
    mosq = api->create(id.constData(), true, this);
    if (!mosq) {
        *error = QStringLiteral("libmosquitto: out of memory");
        return false;
    }
    api->connect_callback_set(mosq, &MqttLink::onConnect);
    api->disconnect_callback_set(mosq, &MqttLink::onDisconnect);
    api->message_callback_set(mosq, &MqttLink::onMessage);
    api->publish_callback_set(mosq, &MqttLink::onPublish);
    api->log_callback_set(mosq, &MqttLink::onLog);
    api->reconnect_delay_set(mosq, 1, 30, true);
    // Owed events go one after the other; a broker may take a window of them in flight.
    api->max_inflight_messages_set(mosq, 100);
    // Holds the first library error; the steps after it are skipped. User, TLS and will are set
    // before connect_async() because they apply to the connection made after them.
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings.user.isEmpty()) {
        const QByteArray user = settings.user.toUtf8();
        rc = api->username_pw_set(mosq, user.constData(),
                                  settings.password.isEmpty() ? nullptr
                                                              : settings.password.constData());
    }
    if (rc == MOSQ_ERR_SUCCESS && !settings.caFile.isEmpty()) {
        if (!QFileInfo(settings.caFile).isReadable()) {
            *error = QStringLiteral("mqtt/cafile %1 cannot be read").arg(settings.caFile);
            return false;
        }
        const QByteArray ca = settings.caFile.toLocal8Bit();
        rc = api->tls_set(mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = api->tls_opts_set(mosq, 1, nullptr, nullptr);  // the peer is verified
    }
    if (rc == MOSQ_ERR_SUCCESS && !settings.willTopic.isEmpty())
        rc = api->will_set(mosq, settings.willTopic.constData(), int(settings.willPayload.size()),
                           settings.willPayload.constData(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("libmosquitto: %1").arg(QString::fromUtf8(api->strerror(rc)));
        return false;
    }
    const QByteArray host = settings.host.toUtf8();
    // A broker that is not there yet is tried again by the network thread.
    rc = api->connect_async(mosq, host.constData(), settings.port, settings.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        qCWarning(logMqtt, "broker %s:%d: %s; retrying", host.constData(), settings.port,
                  rc == MOSQ_ERR_ERRNO ? qPrintable(qt_error_string(errno)) : api->strerror(rc));
    rc = api->loop_start(mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("libmosquitto: %1").arg(QString::fromUtf8(api->strerror(rc)));
        return false;
    }
    running = true;
    return true;
}

void MqttLink::stop(const QByteArray &topic, const QByteArray &payload)
{
    if (!running)
        return;
    // Cleared first, so a second stop() returns at once and publish() refuses; the last message
    // therefore goes straight to the library. It has to be sent here because a broker drops the
    // will at a clean disconnection.
    running = false;
    if (up && !topic.isEmpty()) {
        // Held from before the publish until the wait: an acknowledgement that arrives at once
        // blocks in onPublish() until `stopMid` is set, and so is not missed.
        std::unique_lock<std::mutex> lock(stopMutex);
        int mid = -1;
        if (api->publish(mosq, &mid, topic.constData(), int(payload.size()), payload.constData(), 1,
                         true) == MOSQ_ERR_SUCCESS) {
            stopMid = mid;
            stopAcked.wait_for(lock, std::chrono::seconds(1), [this] { return stopDone; });
        }
    }
    api->disconnect(mosq);
    // The network thread ends once the disconnection is through (or at once without one).
    api->loop_stop(mosq, false);
    up = false;
}

int MqttLink::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!running)
        return -1;
    int mid = -1;
    const int rc = api->publish(mosq, &mid, topic.constData(), int(payload.size()),
                                payload.constData(), qos, retain);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

bool MqttLink::subscribe(const QByteArray &topic, int qos)
{
    return running && api->subscribe(mosq, nullptr, topic.constData(), qos) == MOSQ_ERR_SUCCESS;
}

// The callbacks run on the network thread: they only hand over to the object's thread.

void MqttLink::onConnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    const QString reason = rc == 0 ? QString() : QString::fromUtf8(link->api->connack_string(rc));
    QMetaObject::invokeMethod(
        link,
        [link, rc, reason] {
            if (rc != 0) {
                // A refusal leaves `up` false, so a disconnection after it emits no
                // connectedChanged(false).
                emit link->failed(reason);
                return;
            }
            link->up = true;
            emit link->connectedChanged(true, reason);
        },
        Qt::QueuedConnection);
}

void MqttLink::onLog(mosquitto *, void *self, int level, const char *text)
{
    // The library's errors are the only word of a failed TLS handshake.
    if (level != MOSQ_LOG_ERR || !text)
        return;
    auto *link = static_cast<MqttLink *>(self);
    QString reason = QString::fromUtf8(text).left(200);
    if (reason.contains(QLatin1String("certificate verify failed")))
        reason = QStringLiteral("the broker's certificate is not from the CA of mqtt/cafile");
    QMetaObject::invokeMethod(
        link, [link, reason] { emit link->failed(reason); }, Qt::QueuedConnection);
}

void MqttLink::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *link = static_cast<MqttLink *>(self);
    const QString reason = rc == 0 ? QStringLiteral("disconnected")
                                   : QStringLiteral("connection lost (%1)")
                                         .arg(QString::fromUtf8(link->api->strerror(rc)));
    QMetaObject::invokeMethod(
        link,
        [link, reason] {
            // Only a connection that had been announced is reported as lost. A clean stop has
            // already cleared `up` when this runs, so it stays silent too.
            const bool was = link->up;
            link->up = false;
            if (was)
                emit link->connectedChanged(false, reason);
        },
        Qt::QueuedConnection);
}

void MqttLink::onMessage(mosquitto *, void *self, const mosquitto_message *m)
{
    auto *link = static_cast<MqttLink *>(self);
    // Deep copies, as the library frees the message once the callback returns. The payload is
    // taken by its length and may hold zero bytes.
    const QByteArray topic(m->topic);
    const QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
    const bool retained = m->retain;
    QMetaObject::invokeMethod(
        link, [link, topic, payload, retained] { emit link->message(topic, payload, retained); },
        Qt::QueuedConnection);
}

void MqttLink::onPublish(mosquitto *, void *self, int mid)
{
    auto *link = static_cast<MqttLink *>(self);
    {
        std::lock_guard<std::mutex> lock(link->stopMutex);
        // Message ids are positive, so the initial -1 matches none before a clean stop. The stop's
        // own id ends here and is not given out as published().
        if (mid == link->stopMid) {
            link->stopDone = true;
            link->stopAcked.notify_all();
            return;
        }
    }
    QMetaObject::invokeMethod(
        link, [link, mid] { emit link->published(mid); }, Qt::QueuedConnection);
}
