// SPDX-License-Identifier: MIT
#include "commands.h"

#include <texter/texter.h>

#include "cli/args.h"
#include "cli/errors.h"
#include "cli/probe.h"
#include "cli/stop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtNetwork/QTcpSocket>

#include <cstdio>
#include <string>

namespace {

// Prints incoming SMS as tab-separated lines while a Qt event loop runs. A stop signal ends the
// loop with 0; a failed write or a lost connection ends it with 1, and listenCommand returns that
// status after unregistering the receiver.
void printSms(const char *first, const char *second, const char *third, void *)
{
    std::printf("%s\t%s\t%s\n", first, second, third);
    // An SMS that cannot be written out ends the listening with the cause.
    if (cli::finish_output("texter", stdout, cli::kOk) != cli::kOk)
        QCoreApplication::exit(1);
}

}  // namespace

int listenCommand(int argc, char **argv, const std::string &host)
{
    // Must exist before the notifier and the receiver's socket, which depend on it.
    QCoreApplication app(argc, argv);
    if (!cli::catch_stop_signals())
        return cli::kFailed;
    // Turns a signal into an ordinary loop event, so the cleanup after exec still runs.
    QSocketNotifier stop(cli::stop_fd(), QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [&app] { app.exit(0); });

    void *receiver = TEXTER_RegisterSMSReceiver(host.c_str(), printSms, nullptr);
    if (!receiver) {
        // Registration gives no reason for a failure, so a connection of our own looks for one; an
        // empty cause also drops the colon.
        const std::string cause = cli::connect_failure(host, 29255, 3000);
        std::fprintf(stderr, "texter: cannot connect to the SMS daemon at %s:29255%s%s\n",
                     host.c_str(), cause.empty() ? "" : ": ", cause.c_str());
        return cli::kFailed;
    }
    // The receiver itself says nothing when the daemon goes away; its
    // connection object going away tells.
    QMetaObject::Connection closed;
    if (QTcpSocket *socket = static_cast<QObject *>(receiver)->findChild<QTcpSocket *>()) {
        closed = QObject::connect(socket, &QTcpSocket::disconnected, &app, [&app, &host] {
            std::fprintf(stderr, "texter: the SMS daemon at %s:29255 closed the connection\n",
                         host.c_str());
            app.exit(1);
        });
    }
    std::fprintf(stderr, "texter: listening to the SMS daemon at %s:29255 (Ctrl-C ends)\n",
                 host.c_str());
    const int status = app.exec();
    // Goes first, as unregistering may close the socket and would then report a lost connection
    // after a normal stop.
    QObject::disconnect(closed);
    TEXTER_UnregisterSMSReceiver(receiver);
    return status;
}
