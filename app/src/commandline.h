// SPDX-License-Identifier: MIT
// alarmpanel's own command-line options, read before the QApplication is made
// so --help and --version work without a display. Every other argument
// (-platform, -plugin, -style, ...) is left to Qt.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

struct PanelOptions {
    // What the program does: the panel's window, or one of the modes that need no display.
    enum class Command {
        Panel,
        History,
        UserAdd,
        UserRemove,
        UserList,
        UserTag,
        UserUntag,
        Status,
        Arm,
        Disarm,
        SmsFromAdd,
        SmsFromRemove,
        SmsFromList,
        SmsToAdd,
        SmsToRemove,
        SmsToList
    };
    Command command = Command::Panel;
    QByteArray gatewayHost = QByteArrayLiteral("127.0.0.1");
    QByteArray smsHost = QByteArrayLiteral("127.0.0.1");
    int troubleAfterS = 60;  // --trouble-after
    int superviseEveryS = 60;  // --supervise-every
    // --history [--since DATE] [--json]: print the history, no GUI.
    int64_t sinceMs = 0;
    bool json = false;  // --history, --user list, --status
    // --user add NAME [--duress], --user remove NAME, --user list.
    QString userName;
    bool duress = false;
    // --user tag NAME [TAGID]: the tag id as given; empty: read from standard input.
    QByteArray tagId;
    // --arm away|home: "away" or "home".
    QString armMode;
    // --sms-from add|remove NUMBER: a number that may send SMS commands; --sms-to add|remove
    // NUMBER: one that alarm and trouble SMS go to as well.
    QString smsNumber;
    // Where the panel's service keeps its state (its unit's XDG_STATE_HOME): read by --history
    // when the caller has no history of their own, e.g. root on the board.
    QString serviceStateDir = QStringLiteral(ALARMPANEL_SERVICE_STATE);
};

struct CommandLine {
    bool exitNow = false;  // --help, --version or a bad value: exit with exitStatus
    int exitStatus = 0;
    QString output;  // for standard output (help, version)
    QString error;  // for standard error
    PanelOptions options;
};

CommandLine parseCommandLine(int argc, char **argv);
