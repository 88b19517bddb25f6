// SPDX-License-Identifier: MIT
// The panel's connection to an MQTT broker, through libmosquitto (MQTT 3.1.1) on a network
// thread of its own: connecting, reconnecting with a back-off of 1 s doubling up to 30 s,
// TLS with the broker's certificate checked when a CA file is given, and a last will. Nothing
// here blocks the caller: publish() queues, and what the broker says comes back as signals on
// the thread that made the object (the GUI thread).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <set>

struct mosquitto;
struct mosquitto_message;
struct MosquittoApi;

class MqttLink : public QObject
{
    Q_OBJECT

public:
    struct Settings {
        QString host;
        int port = 1883;
        QString clientId;
        QString user;
        QByteArray password;  // never logged
        QString caFile;  // TLS when set
        int keepaliveSeconds = 30;
        // Published retained by the broker when the connection is lost without a clean stop.
        QByteArray willTopic;
        QByteArray willPayload;
    };

    explicit MqttLink(Settings settings, QObject *parent = nullptr);
    // stop(), then the network thread is joined.
    ~MqttLink() override;

    // Starts connecting; false with the reason when the settings cannot be used (a CA file that
    // cannot be read, a library error).
    bool start(QString *error);
    // Publishes `payload` retained (QoS 1) on `topic`, waits up to 1 s for the broker's
    // acknowledgement, then disconnects and joins the network thread. Idempotent.
    void stop(const QByteArray &topic = {}, const QByteArray &payload = {});

    // Queues a message; the message id (for published()), or -1 when it cannot be queued.
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    bool subscribe(const QByteArray &topic, int qos);
    bool isConnected() const { return up; }

signals:
    // Connected (after the broker's CONNACK), or lost / refused with the reason.
    void connectedChanged(bool connected, const QString &reason);
    // retained: the broker kept it (a message from before the subscription).
    void message(const QByteArray &topic, const QByteArray &payload, bool retained);
    // The broker acknowledged the QoS 1 message of that id.
    void published(int mid);
    // Why a connection attempt failed (refused by the broker, the TLS handshake).
    void failed(const QString &reason);

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *m);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    Settings settings;
    const MosquittoApi *api = nullptr;
    mosquitto *mosq = nullptr;
    bool running = false;
    bool up = false;  // GUI thread's view
    // The clean stop's last message, acknowledged on the network thread.
    std::mutex stopMutex;
    std::condition_variable stopAcked;
    int stopMid = -1;
    bool stopDone = false;
};
