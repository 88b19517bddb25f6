// SPDX-License-Identifier: MIT
/* libtexter: client library of the board's SMS daemon (TCP port 29255).
 *
 * The daemon speaks one line of text per package: "$GS:<type>:<payload>\n".
 * TEXTER_SendSMS sends one SMS per blocking call; a receiver (SMSUser) keeps a
 * connection open and reports every incoming SMS to a callback.
 *
 * The C part of this header (the callback types and the four functions)
 * compiles as C; TexterPackage and SMSUser are C++/Qt only.
 */
#ifndef TEXTER_TEXTER_H
#define TEXTER_TEXTER_H

#if defined(_WIN32)
#if defined(TEXTER_BUILDING_LIBRARY)
#define TEXTER_EXPORT __declspec(dllexport)
#else
#define TEXTER_EXPORT __declspec(dllimport)
#endif
#else
#define TEXTER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called once per incoming SMS with the three fields of the daemon's package,
 * in the order received, each NUL-terminated, as raw bytes. The strings belong
 * to the library and are valid only during the call. Runs on the thread that
 * registered the receiver, inside that thread's Qt event loop. */
typedef void (*SMSReceiverCallback)(const char *first, const char *second, const char *third,
                                    void *userData);

/* Sends one SMS through the daemon at the numeric address `host` (port 29255)
 * and waits for its answer. Returns 0 when the daemon confirmed the send, -1
 * otherwise (no connection within 3 s, a gap of 3 s in the answer, no complete
 * answer within 10 s, a refusal or a malformed answer). A null phone or text
 * counts as empty. Refused with -1, nothing sent: a phone number or text that
 * holds a line feed or carriage return, or a phone number that holds "-".
 * Blocks the calling thread; needs no event loop. Thread-safe. */
TEXTER_EXPORT int TEXTER_SendSMS(const char *host, const char *phone, const char *text);

/* Opens a receiver connection to the daemon at the numeric address `host`
 * (port 29255), waiting up to 3 s. Returns an opaque handle, or null when
 * `host` is not a numeric address, `callback` is null or the connection fails.
 * The receiver lives on the calling thread; callbacks come only while that
 * thread runs a Qt event loop. */
TEXTER_EXPORT void *TEXTER_RegisterSMSReceiver(const char *host, SMSReceiverCallback callback,
                                               void *userData);

/* Closes and frees a receiver. Null, or a pointer to a Qt object that is not a
 * receiver, is ignored. Call on the registering thread, never from inside the
 * receiver's own callback. */
TEXTER_EXPORT void TEXTER_UnregisterSMSReceiver(void *handle);

/* Checks who runs the daemon before it is trusted: the daemon listens on an
 * unprivileged port, which any local user could have taken first. With a
 * check set, every connection the library makes (sends and receivers) is
 * checked right after it is made, before a byte goes out or is read: the
 * kernel's socket diagnostics tell which user owns the daemon's end, and
 * `check` gets that user id, or -1 when the kernel cannot tell (no socket
 * diagnostics, a daemon on another machine), with `userData`. It returns
 * nonzero to trust the daemon; 0 closes the connection, and the send or the
 * registration fails as if the daemon could not be reached. Runs on the
 * thread that connects, so it must be thread-safe; it must not block or call
 * this library. Null (the default) trusts every daemon. Process-wide; a call
 * replaces the check for connections made after it. */
typedef int (*TEXTER_PeerCheckCallback)(long owner, void *userData);
TEXTER_EXPORT void TEXTER_SetPeerCheck(TEXTER_PeerCheckCallback check, void *userData);

#ifdef __cplusplus
} /* extern "C" */

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

QT_BEGIN_NAMESPACE
class QTcpSocket;
QT_END_NAMESPACE

/* One SMS-daemon package: a type number and a payload. */
class TEXTER_EXPORT TexterPackage
{
public:
    TexterPackage();
    TexterPackage(int type, const QByteArray &payload);
    explicit TexterPackage(const QByteArray &raw);
    virtual ~TexterPackage();

    TexterPackage(const TexterPackage &) = default;
    TexterPackage &operator=(const TexterPackage &) = default;

    /* True for the types 1, 2, 3, 65 and 66. */
    bool isValid() const;
    /* "$GS:<type>:<payload>\n" for a valid package, empty otherwise. */
    QByteArray rawPackage() const;
    /* Reads one line (without its line feed); a malformed line leaves the
     * package unchanged. */
    void loadRawPackage(const QByteArray &raw);

    qint32 type;
    QByteArray payload;
};

/* A receiver: one connection to the daemon that reports every incoming SMS
 * (type-66 package with three "-"-separated fields) to the callback. */
class TEXTER_EXPORT SMSUser : public QObject
{
    Q_OBJECT

public:
    SMSUser(const char *host, SMSReceiverCallback callback, void *userData, QObject *owner);
    ~SMSUser() override;

    /* Longest partial line kept while waiting for its line feed; a longer
     * line is dropped up to its line feed. */
    static constexpr int MaxLineLength = 64 * 1024;

protected slots:
    void onDataArrive();
    void onDisconnected();

private:
    void init();
    void handleLine(const char *line, qsizetype length);

    QHostAddress address;
    QTcpSocket *socket;
    void *userData;
    SMSReceiverCallback callback;
    QByteArray buffer;
    bool discarding; /* dropping an overlong line up to its line feed */

    friend void *TEXTER_RegisterSMSReceiver(const char *, SMSReceiverCallback, void *);
};

#endif /* __cplusplus */

#endif /* TEXTER_TEXTER_H */
