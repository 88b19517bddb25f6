// SPDX-License-Identifier: MIT
// The caller's check of who runs the daemon, asked for every new connection.
#include "texter/texter.h"
#include "texter_p.h"

#include "peer_owner.h"

#include <QtNetwork/QAbstractSocket>

#include <mutex>

namespace {

std::mutex checkLock;
TEXTER_PeerCheckCallback checkFn = nullptr;
void *checkUserData = nullptr;

}  // namespace

extern "C" TEXTER_EXPORT void TEXTER_SetPeerCheck(TEXTER_PeerCheckCallback check, void *userData)
{
    const std::lock_guard<std::mutex> hold(checkLock);
    checkFn = check;
    checkUserData = userData;
}

bool texter::daemonTrusted(const QAbstractSocket &socket)
{
    TEXTER_PeerCheckCallback fn;
    void *userData;
    {
        const std::lock_guard<std::mutex> hold(checkLock);
        fn = checkFn;
        userData = checkUserData;
    }
    if (!fn)
        return true;
    const qintptr fd = socket.socketDescriptor();
    return fn(fd < 0 ? -1 : peerowner::owner_of_peer(int(fd)), userData) != 0;
}
