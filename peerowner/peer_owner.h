// SPDX-License-Identifier: MIT
// Who owns the far end of a TCP connection on this machine: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) name the user of every TCP socket. The client libraries ask it before
// they trust a daemon on a loopback port, which any local user could have bound first.
#pragma once

#include <mutex>
#include <utility>

namespace peerowner {

// The user id that owns the peer of the connected TCP socket fd, or -1 when the kernel cannot
// tell: no socket diagnostics (an old kernel, an emulator, a sandbox without AF_NETLINK), a peer
// on another machine or one that is gone.
//
// The answer is the owner of the daemon's accepted socket, unless that reads as root while the
// listening socket it came from is another user's: older kernels report root for a connection
// still waiting in the listener's queue, which would let an impostor pass by not accepting yet.
// Never blocks for long: the kernel answers at once, and each read waits at most a second.
long owner_of_peer(int fd);

// A library's process-wide check of the owner: a callback and its user data, set by the caller
// on any thread and taken by each new connection.
template <class Callback>
class CheckSlot
{
public:
    void set(Callback callback, void *user)
    {
        const std::lock_guard<std::mutex> hold(lock);
        current = {callback, user};
    }
    std::pair<Callback, void *> get()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return current;
    }

private:
    std::mutex lock;
    std::pair<Callback, void *> current{nullptr, nullptr};
};

}  // namespace peerowner
