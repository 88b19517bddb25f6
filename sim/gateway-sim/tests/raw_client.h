// SPDX-License-Identifier: MIT
// A bare client of the simulated gateway for its tests: connects, writes,
// and reads with a bound.
#pragma once

#include "gateway_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace gateway_sim {

// A bare client: connects, writes, and reads with a bound.
struct RawClient {
    int fd = -1;
    // rcvbuf > 0: the socket's receive buffer, set before connecting.
    explicit RawClient(const GatewaySim &sim, int rcvbuf = 0)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && rcvbuf > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        fd = connect_to(sim, fd);
    }
    ~RawClient()
    {
        if (fd >= 0)
            close(fd);
    }
    void put(const std::string &s) const
    {
        ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
    }
    // Reads until n bytes came, the peer closed or 2 s of silence.
    std::string take(size_t n) const
    {
        std::string got;
        while (got.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            char buf[512];
            const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    bool closed_by_peer() const
    {
        pollfd p{fd, POLLIN, 0};
        char c;
        return poll(&p, 1, 2000) == 1 && read(fd, &c, 1) == 0;
    }
};

inline std::string z(const std::string &text)
{
    return text + '\0';
}

}  // namespace gateway_sim
