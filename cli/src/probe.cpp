// SPDX-License-Identifier: MIT
#include "cli/probe.h"
#include "cli/errors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace cli {

// Tries a TCP connection to a numeric address and words the reason when it fails. An empty result
// means either that it connected or that the attempt could not be set up. The socket is
// non-blocking so that poll can bound the wait, and it is closed again before the result is
// worded.
std::string connect_failure(const std::string &host, int port, int timeout_ms)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return "";
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        freeaddrinfo(found);
        return "";
    }
    int err = 0;
    if (connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            int r;
            do {
                // Worked out anew on each pass, so that signals interrupting poll do not stretch
                // the wait.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                pollfd p{fd, POLLOUT, 0};
                r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            } while (r < 0 && errno == EINTR);
            if (r == 0) {
                err = ETIMEDOUT;
            } else {
                socklen_t len = sizeof err;
                // poll only tells that the attempt has ended; SO_ERROR holds how, with 0 for
                // connected.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
    }
    close(fd);
    freeaddrinfo(found);
    if (err == 0)
        return "";
    // Rounded up to whole seconds: 1500 ms reads as 2 s.
    if (err == ETIMEDOUT)
        return "no answer within " + std::to_string((timeout_ms + 999) / 1000) + " s";
    return describe_errno(err);
}

}  // namespace cli
