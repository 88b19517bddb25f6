// SPDX-License-Identifier: MIT
// The caller's check of who runs the daemon, asked for every new connection.
#include "texter/texter.h"
#include "texter_p.h"

#include "peer_owner.h"

#include <QtNetwork/QAbstractSocket>

namespace {

peerowner::CheckSlot<TEXTER_PeerCheckCallback> slot;

}  // namespace

extern "C" TEXTER_EXPORT void TEXTER_SetPeerCheck(TEXTER_PeerCheckCallback check, void *userData)
{
    slot.set(check, userData);
}

bool texter::daemonTrusted(const QAbstractSocket &socket)
{
    const auto [fn, userData] = slot.get();
    if (!fn)
        return true;
    const qintptr fd = socket.socketDescriptor();
    return fn(fd < 0 ? -1 : peerowner::owner_of_peer(int(fd)), userData) != 0;
}
