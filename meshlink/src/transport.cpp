// SPDX-License-Identifier: MIT
// Sockets: connecting with a time-out, keep-alive, sending and receiving
// messages.
#include "transport_p.h"

#include "peer_check_p.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meshlink {

// Opens IPv4 TCP connections within a time limit and moves messages over them. gw_connect resolves
// the host, waits for the handshake and hands back a blocking socket. Outgoing messages are
// formatted to text and pass through send_all. Incoming bytes go from recv into the connection's
// decoder, and gw_receive alternates between taking a message from there and reading more. What
// must last between calls lives in gw_conn.
bool resolve_host(const char *host, in_addr &out)
{
    if (!host || !*host)
        return false;
    // A dotted quad never reaches the resolver: its bound is the caller's.
    if (inet_pton(AF_INET, host, &out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0)
        return false;
    bool found = false;
    // The first IPv4 entry ends the walk, so gw_connect tries one address even when the name has
    // several.
    for (addrinfo *ai = res; ai && !found; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            sockaddr_in sin;
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            out = sin.sin_addr;
            found = true;
        }
    }
    freeaddrinfo(res);
    return found;
}

int gw_connect(const char *host, uint16_t port, int timeout_ms)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (!resolve_host(host, sa.sin_addr) || sa.sin_addr.s_addr == htonl(INADDR_ANY))
        return -1;
    // Non-blocking for the bounded connect, then blocking again: a new socket has no other
    // status flag, so clearing them all clears only O_NONBLOCK.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
    // EINPROGRESS means the handshake goes on in the background; with another errno, ok stays
    // false and control falls through to the close below.
    if (!ok && errno == EINPROGRESS) {
        short revents = 0;
        // In gw_receive a time-out of 0 or less means no limit; here it is raised to 1 ms so that
        // the connect stays bounded.
        if (poll_until(fd, POLLOUT, Deadline::in_ms(timeout_ms > 0 ? timeout_ms : 1), &revents) >
            0) {
            // Writable only says that the attempt has ended. A refused connection wakes the poll
            // too, and SO_ERROR tells the two apart.
            int err = 0;
            socklen_t len = sizeof err;
            ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    if (ok)
        ok = fcntl(fd, F_SETFL, 0) == 0;
    if (ok)
        ok = peer_trusted(fd);
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

void set_keepalive(int fd, int idle_s, int interval_s, int probes)
{
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

ssize_t send_all(int fd, const char *bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = send(fd, bytes + done, n - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // After a short send the rest is offered again: with n = 10 and 4 bytes taken, the next
        // call starts at byte 4 and offers 6.
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(n);
}

ssize_t gw_message_send(int fd, const gw_message *message)
{
    if (!message)
        return 0;
    const std::string wire = gw_message_format(message->type, message->payload);
    return send_all(fd, wire.data(), wire.size());
}

ssize_t gw_send(int fd, uint32_t type, const char *fmt, ...)
{
    gw_message m;
    m.type = type;
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        char *payload = vformat_alloc(fmt, args);
        va_end(args);
        if (!payload)
            return -1;
        m.payload = payload;
        std::free(payload);
    }
    return gw_message_send(fd, &m);
}

ssize_t gw_read_some(gw_conn &conn)
{
    char chunk[read_chunk];
    ssize_t r;
    do {
        r = recv(conn.fd, chunk, sizeof chunk, 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return r;
    if (!conn.rx.feed(chunk, static_cast<size_t>(r)))
        return -1;
    return r;
}

int gw_next_message(gw_conn &conn, gw_message &out)
{
    if (!conn.rx.pop(conn.scratch))
        return 1;
    return gw_message_parse(conn.scratch, out) ? gw_ok : gw_error;
}

int gw_receive(gw_conn &conn, gw_message &out, int timeout_ms)
{
    return gw_receive(conn, out, Deadline::in_ms(timeout_ms));
}

int gw_receive(gw_conn &conn, gw_message &out, const Deadline &deadline)
{
    for (;;) {
        // The buffer comes first because one recv may bring several messages; polling before
        // looking could wait for bytes that are already here.
        const int next = gw_next_message(conn, out);
        if (next != 1)
            return next;
        short revents = 0;
        const int w = poll_until(conn.fd, POLLIN, deadline, &revents);
        if (w < 0)
            return gw_error;
        if (w == 0) {
            conn.rx.drop_partial();
            return gw_timeout;
        }
        // A closed peer (0) and a failed read (-1) both become gw_error, so the caller cannot tell
        // them apart.
        if (gw_read_some(conn) <= 0)
            return gw_error;
    }
}

void gw_close(gw_conn &conn)
{
    if (conn.fd >= 0)
        close(conn.fd);
    // With fd at -1 a second gw_close skips close(), which could otherwise hit a descriptor number
    // the system has given out again.
    conn.fd = -1;
    conn.rx.clear();
}

}  // namespace meshlink
