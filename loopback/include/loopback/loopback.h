// SPDX-License-Identifier: MIT
// Listening sockets on private loopback addresses.
//
// The daemons the libraries talk to listen on fixed ports (17239, 29255).
// Tests and demos run their simulators on that same fixed port, each on an
// address of its own inside 127.0.0.0/8, so they never collide with each
// other (ctest -j) nor with a real daemon on 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>

namespace loopback {

// A listening TCP socket and the dotted address it is bound to.
struct Listener {
    int fd = -1;
    std::string host;
    uint16_t port = 0;
};

// Binds and listens on host:port. host "" or "auto" picks a random free
// address 127.x.y.z (x, y, z in 1..254), retrying on EADDRINUSE. Port 0 picks
// an ephemeral port. The socket is close-on-exec. Returns fd -1 on failure
// (errno set).
Listener listen_tcp(const std::string &host, uint16_t port, int backlog = 16);

// Picks a random loopback address other than 127.0.0.1, as text.
std::string random_loopback_host();

}  // namespace loopback
