// SPDX-License-Identifier: MIT
#include "peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peerowner {

namespace {

// An endpoint in one form for both families: IPv4 as an IPv4-mapped IPv6 address, so that a
// connection to 127.0.0.1 matches a daemon's dual-stack socket on [::].
struct Endpoint {
    unsigned char addr[16] = {};
    uint16_t port = 0;  // network byte order

    bool operator==(const Endpoint &o) const
    {
        return port == o.port && std::memcmp(addr, o.addr, 16) == 0;
    }
    bool any() const
    {
        static const unsigned char zero[16] = {};
        static const unsigned char mapped_zero[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::memcmp(addr, zero, 16) == 0 || std::memcmp(addr, mapped_zero, 16) == 0;
    }
};

void map_v4(const void *v4, unsigned char *out)
{
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, v4, 4);
}

bool endpoint_of(const sockaddr_storage &ss, Endpoint &e)
{
    if (ss.ss_family == AF_INET) {
        const auto &sin = reinterpret_cast<const sockaddr_in &>(ss);
        map_v4(&sin.sin_addr, e.addr);
        e.port = sin.sin_port;
        return true;
    }
    if (ss.ss_family == AF_INET6) {
        const auto &sin6 = reinterpret_cast<const sockaddr_in6 &>(ss);
        std::memcpy(e.addr, &sin6.sin6_addr, 16);
        e.port = sin6.sin6_port;
        return true;
    }
    return false;
}

Endpoint endpoint_of(int family, const __be32 addr[4], __be16 port)
{
    Endpoint e;
    if (family == AF_INET)
        map_v4(addr, e.addr);
    else
        std::memcpy(e.addr, addr, 16);
    e.port = port;
    return e;
}

struct Findings {
    long accepted = -1;  // owner of the daemon's end of this connection
    long listener = -1;  // owner of the listener on the daemon's address
    bool listener_exact = false;  // bound to the daemon's address itself, not to any address
};

// The request for every TCP socket of one family in the states a daemon's sockets can be in.
// Made at compile time: the two requests are constants, nothing is cleared at run time.
struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

constexpr Request requestFor(int family)
{
    Request r{};
    r.header.nlmsg_len = sizeof r;
    r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    r.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    r.body.sdiag_family = static_cast<__u8>(family);
    r.body.sdiag_protocol = IPPROTO_TCP;
    r.body.idiag_states = (1u << TCP_LISTEN) | (1u << TCP_ESTABLISHED) | (1u << TCP_SYN_RECV) |
                          (1u << TCP_CLOSE_WAIT);
    return r;
}

constexpr Request requestV4 = requestFor(AF_INET), requestV6 = requestFor(AF_INET6);

// Asks for the sockets of one family and notes those that serve the connection local -> peer.
// False when the kernel did not answer.
bool scan(int nl, int family, const Endpoint &local, const Endpoint &peer, Findings &found)
{
    const Request &ask = family == AF_INET ? requestV4 : requestV6;
    sockaddr_nl kernel;
    kernel.nl_family = AF_NETLINK;
    kernel.nl_pad = 0;
    kernel.nl_pid = 0;  // the kernel
    kernel.nl_groups = 0;
    if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return false;

    // The kernel sizes a dump's datagrams to the reader's buffer, up to 32 KiB.
    nlmsghdr buffer[32768 / sizeof(nlmsghdr)];
    for (;;) {
        iovec into{buffer, sizeof buffer};
        msghdr message;
        message.msg_name = nullptr;
        message.msg_namelen = 0;
        message.msg_iov = &into;
        message.msg_iovlen = 1;
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        message.msg_flags = 0;
        const ssize_t n = recvmsg(nl, &message, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        int left = static_cast<int>(n);
        for (auto *h = buffer; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            const Endpoint src = endpoint_of(m->idiag_family, m->id.idiag_src, m->id.idiag_sport);
            const Endpoint dst = endpoint_of(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport);
            if (m->idiag_state == TCP_LISTEN) {
                if (src.port != peer.port)
                    continue;
                const bool exact = std::memcmp(src.addr, peer.addr, 16) == 0;
                if ((exact || src.any()) && !(found.listener_exact && !exact)) {
                    found.listener = m->idiag_uid;
                    found.listener_exact = exact;
                }
            } else if (src == peer && dst == local) {
                found.accepted = m->idiag_uid;
            }
        }
    }
}

}  // namespace

long owner_of_peer(int fd)
{
    sockaddr_storage local_ss, peer_ss;  // filled by the calls, up to their lengths
    socklen_t local_len = sizeof local_ss, peer_len = sizeof peer_ss;
    Endpoint local, peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local_ss), &local_len) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer_ss), &peer_len) != 0 ||
        !endpoint_of(local_ss, local) || !endpoint_of(peer_ss, peer))
        return -1;

    const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    const timeval bound{1, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    // An IPv4 connection may be served by a daemon's IPv6 socket on [::]; an IPv6 one only by
    // an IPv6 socket.
    Findings found;
    bool answered = local_ss.ss_family == AF_INET && scan(nl, AF_INET, local, peer, found);
    answered = scan(nl, AF_INET6, local, peer, found) || answered;  // a kernel may lack IPv6
    close(nl);
    if (!answered)
        return -1;

    if (found.accepted > 0)
        return found.accepted;
    if (found.listener >= 0)
        return found.listener;
    return found.accepted;
}

}  // namespace peerowner
