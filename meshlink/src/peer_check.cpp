// SPDX-License-Identifier: MIT
// The caller's check of who runs the daemon, asked for every new connection.
#include "peer_check_p.h"

#include "peer_owner.h"

#include <mutex>

namespace {

std::mutex check_lock;
meshlink_peer_check_cb check_fn = nullptr;
void *check_user = nullptr;

}  // namespace

extern "C" MESHLINK_API void meshlink_set_peer_check(meshlink_peer_check_cb check, void *user)
{
    const std::lock_guard<std::mutex> hold(check_lock);
    check_fn = check;
    check_user = user;
}

namespace meshlink {

bool peer_trusted(int fd)
{
    meshlink_peer_check_cb fn;
    void *user;
    {
        const std::lock_guard<std::mutex> hold(check_lock);
        fn = check_fn;
        user = check_user;
    }
    return !fn || fn(user, peerowner::owner_of_peer(fd)) != 0;
}

}  // namespace meshlink
