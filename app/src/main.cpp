// SPDX-License-Identifier: MIT
#include "codeinput.h"
#include "commandline.h"
#include "controlbridge.h"
#include "controlcli.h"
#include "controlclient.h"
#include "controlserver.h"
#include "cursorblinkidle.h"
#include "historycli.h"
#include "logging.h"
#include "signalwatcher.h"
#include "smsfromcli.h"
#include "usercli.h"
#include "watchdog.h"
#include "wirelessalarmwidget.h"

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

QtMessageHandler panelHandler = nullptr;

// Qt ends a program that finds no display with an abort and advice meant for a desktop
// installation; the panel says what is missing and how to choose, and ends with status 1.
void platformHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        panelHandler(type, context, message);
        return;
    }
    std::fputs("alarmpanel: no display or framebuffer found: set DISPLAY for an X display, or "
               "choose the board's framebuffer with -platform linuxfb (or "
               "QT_QPA_PLATFORM=linuxfb)\n",
               stderr);
    _exit(1);
}

// alarmpanel --arm away|home, --disarm: the code from standard input, never from the
// command line.
int armFromCommandLine(const PanelOptions &options)
{
    QByteArray code;
    QString problem;
    if (!readCode(stdin, false, &code, &problem)) {
        std::fprintf(stderr, "alarmpanel: %s\n", qPrintable(problem));
        return 2;
    }
    const bool arm = options.command == PanelOptions::Command::Arm;
    const int status =
        runArmCommand(controlPaths(), arm ? QStringLiteral("arm") : QStringLiteral("disarm"),
                      options.armMode, code, stdout, stderr);
    code.fill('\0');
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // A write to a pipe or socket whose reader is gone (standard error read by a program that
    // ended, a daemon that closed its end) fails with EPIPE instead of ending the panel.
    std::signal(SIGPIPE, SIG_IGN);
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.exitNow) {
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.error.toLocal8Bit().constData(), stderr);
        return commandLine.exitStatus;
    }
    using Command = PanelOptions::Command;
    switch (commandLine.options.command) {
    case Command::History:
        return printHistory(commandLine.options, stdout, stderr);
    case Command::UserAdd:
    case Command::UserRemove:
    case Command::UserList:
    case Command::UserTag:
    case Command::UserUntag:
        return runUserCommand(commandLine.options, stdin, stdout, stderr);
    case Command::Status:
        return runStatus(
            controlPaths(), commandLine.options.json,
            [&](QJsonObject *status, QString *why) {
                return statusFromDatabase(commandLine.options, status, why);
            },
            stdout, stderr);
    case Command::Arm:
    case Command::Disarm:
        return armFromCommandLine(commandLine.options);
    case Command::SmsFromAdd:
    case Command::SmsFromRemove:
    case Command::SmsFromList:
    case Command::SmsToAdd:
    case Command::SmsToRemove:
    case Command::SmsToList:
        return runSmsFromCommand(commandLine.options, stdout, stderr);
    case Command::Panel:
        break;
    }

    panel_log::install();
    // The panel handles SIGTERM, SIGINT and SIGHUP itself (below); a platform
    // plugin's own handler (linuxfb) would end the program without the
    // good-bye to the gateway.
    if (!qEnvironmentVariableIsSet("QT_QPA_NO_SIGNAL_HANDLER"))
        qputenv("QT_QPA_NO_SIGNAL_HANDLER", "1");

    panelHandler = qInstallMessageHandler(platformHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(panelHandler);
    CursorBlinkIdle blinkIdle;  // an idle panel does not wake for the text cursor
    // Made after the application, so it wins over any handler Qt installed.
    SignalWatcher signals_([](int sig) {
        qCInfo(logAlarm, "stopping on SIG%s", sigabbrev_np(sig));
        QCoreApplication::quit();
    });
    if (!signals_.isValid())
        qCWarning(logAlarm, "cannot take over SIGTERM/SIGINT/SIGHUP: a stop signal ends the panel "
                            "without its good-bye");

    // Under its unit systemd waits for READY=1 and expects a keep-alive from this thread.
    Watchdog watchdog;
    qCInfo(logAlarm, "alarmpanel %s started", ALARMPANEL_VERSION);
    int status = 0;
    {
        WirelessAlarmWidget window(commandLine.options.gatewayHost, commandLine.options.smsHost);
        // alarmpanel --status, --arm and --disarm reach the panel here.
        ControlServer control([&window](const QJsonObject &request, ControlServer::Reply reply) {
            serveControl(window.core(), request, reply);
        });
        const QString controlPath = ControlServer::defaultPath();
        QString controlError;
        if (controlPath.isEmpty())
            qCInfo(logAlarm, "no XDG_RUNTIME_DIR: no control socket for alarmpanel --status");
        else if (!control.listen(controlPath, &controlError))
            qCWarning(logAlarm, "control socket %s: %s", qPrintable(controlPath),
                      qPrintable(controlError));
        window.setTroubleTimes(commandLine.options.troubleAfterS * 1000,
                               commandLine.options.superviseEveryS * 1000);
        window.showAsPanel();
        // Sent from the event loop, once the window's first events are handled.
        QTimer::singleShot(0, &watchdog, &Watchdog::ready);
        status = app.exec();
    }  // unregisters from the gateway and waits for an SMS in flight
    qCInfo(logAlarm, "alarmpanel stopped");
    return status;
}
