// SPDX-License-Identifier: MIT
#include "loopback/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

std::string random_loopback_host()
{
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> octet(1, 254);
    return "127." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng)) + "." +
           std::to_string(octet(rng));
}

static int bind_listen(const std::string &host, uint16_t port, int backlog, uint16_t *bound)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
        // close() may overwrite errno, and listen_tcp still has to see the bind or listen error.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    socklen_t len = sizeof sa;
    // For port 0 the kernel picks the port, so the one in use is read back.
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    *bound = ntohs(sa.sin_port);
    return fd;
}

Listener listen_tcp(const std::string &host, uint16_t port, int backlog)
{
    Listener l;
    const bool pick = host.empty() || host == "auto";
    for (int attempt = 0; attempt < (pick ? 64 : 1); ++attempt) {
        std::string h = pick ? random_loopback_host() : host;
        l.fd = bind_listen(h, port, backlog, &l.port);
        if (l.fd >= 0) {
            l.host = h;
            return l;
        }
        if (errno != EADDRINUSE)
            break;
    }
    return l;
}

}  // namespace loopback
