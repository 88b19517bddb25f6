// SPDX-License-Identifier: MIT
// Gateway transport: connecting with a time-out, keep-alive, sending one
// message, receiving one message through the connection's own receive
// buffer. Every routine works only on what it is given; any number of
// threads may use them at once on different connections. A connection is
// read by one thread at a time.
//
// Sends use MSG_NOSIGNAL: writing to a connection the peer has closed gives
// an error result, never SIGPIPE.
#pragma once

#include "deadline_p.h"
#include "protocol_p.h"

#include <netinet/in.h>
#include <sys/types.h>

namespace meshlink {

// IPv4 address of a dotted quad (at once) or a host name (through
// getaddrinfo, as long as the system's resolver takes). False when there is
// none.
bool resolve_host(const char *host, in_addr &out);

// Connects to host:port within timeout_ms. Returns a connected blocking
// TCP socket (close-on-exec), or -1 with nothing left open: no address, the
// address 0.0.0.0 (no socket is made), refused, failed, timed out, or a
// daemon the caller's peer check refuses.
int gw_connect(const char *host, uint16_t port, int timeout_ms);

// Switches TCP keep-alive on: first probe after idle_s, then every
// interval_s, dropped after probes unanswered. Failures are ignored.
void set_keepalive(int fd, int idle_s, int interval_s, int probes);

// Sends all n bytes (continuing short sends, retrying EINTR). Returns n, or
// -1 when the connection failed.
ssize_t send_all(int fd, const char *bytes, size_t n);

// Formats the payload (printf-style; NULL format: empty payload), builds
// the message and sends it with its NUL. Returns the byte count sent (text
// plus NUL); 0 or less is a failure.
ssize_t gw_send(int fd, uint32_t type, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Sends an already built message. NULL sends nothing and returns 0.
ssize_t gw_message_send(int fd, const gw_message *message);

// One connection with its receive buffer. Bytes read past the end of a
// message stay in rx for the next gw_receive().
struct gw_conn {
    int fd = -1;
    MessageDecoder rx;
    std::string scratch;  // text of the message being parsed, kept for its capacity
};

// Results of gw_receive and gw_read_some.
enum : int {
    gw_ok = 0,
    gw_error = -1,  // wait or read failed, peer closed, overflow, not a message
    gw_timeout = -2,  // silence for the whole time-out; the partial message is dropped
};

// Receives one message. A complete message already buffered is returned at
// once. timeout_ms bounds the whole receive, however the bytes trickle in
// and whatever signals interrupt the waits; 0 or less waits without limit.
// On gw_timeout the partial message is dropped; on gw_error the caller
// closes the connection. `out` is only written on gw_ok.
int gw_receive(gw_conn &conn, gw_message &out, int timeout_ms);
// The same within a deadline fixed by the caller.
int gw_receive(gw_conn &conn, gw_message &out, const Deadline &deadline);

// Reads once (at most read_chunk bytes, the socket must be readable or the
// call blocks) into conn.rx. Returns the byte count, 0 when the peer closed,
// -1 when the read failed or the pending message grew too long.
ssize_t gw_read_some(gw_conn &conn);

// Takes the next complete message out of conn.rx. Returns gw_ok with the
// message, 1 when none is complete, gw_error for text that is not a message.
int gw_next_message(gw_conn &conn, gw_message &out);

// Closes the socket (if open), sets fd to -1 and forgets buffered bytes.
void gw_close(gw_conn &conn);

}  // namespace meshlink
