// SPDX-License-Identifier: MIT
#include "peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Differs from root's 0, so an answer of root cannot pass for the right owner.
constexpr uid_t kNobody = 65534;

// Closes its descriptor at the end of the scope and accepts -1. Copying is deleted because two
// owners would close the same number.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) { }
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A listener on an ephemeral port of 127.0.0.1 (or [::], dual-stack), made while this thread's
// file-system user is `owner`: the kernel gives a socket the user that makes it.
int listener(int family, uid_t owner)
{
    // setfsuid returns the previous user whether or not it succeeds, so a refused change shows
    // only later, in the socket's owner.
    const uid_t before = static_cast<uid_t>(setfsuid(owner));
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Put back at once, so that only the socket above is made as the other user.
    setfsuid(before);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
        auto &sin = reinterpret_cast<sockaddr_in &>(ss);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof sin;
    } else {
        auto &sin6 = reinterpret_cast<sockaddr_in6 &>(ss);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_addr = in6addr_any;
        const int no = 0;
        // Lets the socket on [::] take IPv4 connections too, whatever the system's default;
        // connect_v4 depends on it.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        len = sizeof sin6;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns the port in network byte order, ready for sin_port in connect_v4.
uint16_t port_of(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    return ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(ss).sin_port
                                   : reinterpret_cast<sockaddr_in6 &>(ss).sin6_port;
}

int connect_v4(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = port;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The kernel tells owners here (not under an emulator without socket diagnostics).
bool owners_told()
{
    // Made as the current user, which needs no privilege.
    Fd l(listener(AF_INET, getuid()));
    Fd c(connect_v4(port_of(l.fd)));
    return peerowner::owner_of_peer(c.fd) == static_cast<long>(getuid());
}

TEST(PeerOwner, TheDaemonsUserBeforeAndAfterItAccepts)
{
    if (!owners_told())
        GTEST_SKIP() << "this kernel tells no socket owners";
    // Without root, setfsuid would leave the socket with the current user and the expected owner
    // would be wrong.
    if (geteuid() != 0)
        GTEST_SKIP() << "making another user's socket needs root";
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4 listener" : "dual-stack IPv6 listener");
        Fd l(listener(family, kNobody));
        ASSERT_GE(l.fd, 0) << std::strerror(errno);
        Fd c(connect_v4(port_of(l.fd)));
        ASSERT_GE(c.fd, 0);
        // Still in the listener's queue: some kernels say root for such a socket.
        EXPECT_EQ(peerowner::owner_of_peer(c.fd), long(kNobody));
        // Held until the end of the round, so the accepted socket still exists when its owner is
        // asked for.
        Fd accepted(accept(l.fd, nullptr, nullptr));
        EXPECT_EQ(peerowner::owner_of_peer(c.fd), long(kNobody));
    }
}

TEST(PeerOwner, NoOwnerForWhatIsNoConnection)
{
    // Has no peer, so getpeername fails.
    Fd unconnected(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(peerowner::owner_of_peer(unconnected.fd), -1);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Fd a(pair[0]), b(pair[1]);
    // This pair is connected, but its address family is neither IPv4 nor IPv6, so the lookup stops
    // before asking the kernel for owners.
    EXPECT_EQ(peerowner::owner_of_peer(a.fd), -1);
    EXPECT_EQ(peerowner::owner_of_peer(-1), -1);
}

}  // namespace
