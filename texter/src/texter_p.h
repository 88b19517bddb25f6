// SPDX-License-Identifier: MIT
// Constants shared by the send call and the receiver.
#pragma once

#include <QtCore/QtGlobal>

QT_BEGIN_NAMESPACE
class QAbstractSocket;
QT_END_NAMESPACE

namespace texter {

constexpr quint16 DaemonPort = 29255;

constexpr qint32 TypeSendSms = 1;
constexpr qint32 TypeSendResult = 65;
constexpr qint32 TypeIncomingSms = 66;

// Bound of each single wait (connect, each piece of the answer).
constexpr int WaitMs = 3000;
// Bound of the whole answer of one send, however it trickles in.
constexpr int AnswerMs = 10000;
// Longest answer line a send reads before it gives up.
constexpr int MaxAnswerLength = 64 * 1024;

// True when no peer check is set (TEXTER_SetPeerCheck) or the check trusts the owner of the
// connected socket's peer.
bool daemonTrusted(const QAbstractSocket &socket);

}  // namespace texter
