// SPDX-License-Identifier: MIT
// The caller's check of who runs the daemon, asked for every new connection.
#include "peer_check_p.h"

#include "peer_owner.h"

namespace {

peerowner::CheckSlot<meshlink_peer_check_cb> slot;

}  // namespace

extern "C" MESHLINK_API void meshlink_set_peer_check(meshlink_peer_check_cb check, void *user)
{
    slot.set(check, user);
}

namespace meshlink {

bool peer_trusted(int fd)
{
    const auto [fn, user] = slot.get();
    return !fn || fn(user, peerowner::owner_of_peer(fd)) != 0;
}

}  // namespace meshlink
