// SPDX-License-Identifier: MIT
// alarmpanel's own command-line options, read before the QApplication is made
// so --help and --version work without a display. Every other argument
// (-platform, -plugin, -style, ...) is left to Qt.
#pragma once

#include <QByteArray>
#include <QString>

struct PanelOptions {
    QByteArray gatewayHost = QByteArrayLiteral("127.0.0.1");
    QByteArray smsHost = QByteArrayLiteral("127.0.0.1");
};

struct CommandLine {
    bool exitNow = false;  // --help, --version or a bad value: exit with exitStatus
    int exitStatus = 0;
    QString output;        // for standard output (help, version)
    QString error;         // for standard error
    PanelOptions options;
};

CommandLine parseCommandLine(int argc, char **argv);
