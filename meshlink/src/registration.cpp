// meshlink_register / meshlink_unregister and the event thread.
#include "registration_p.h"

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meshlink {

std::atomic<bool> fail_next_thread_start{false};

namespace {

// Decoding areas of the event thread, kept between messages for their
// capacity.
struct Scratch {
    data_event data;
};

// A message as the event thread sees it: views into the receive buffer.
struct EventMessage {
    uint32_t type = 0;
    std::string_view payload;
};

void dispatch(meshlink_handle *h, const EventMessage &m, Scratch &s)
{
    switch (m.type) {
    case msg_node_ident:
        if (h->on_ident) {
            ident_event e;
            decode_ident_event(m.payload, e);
            h->on_ident(h->user, e.addr, e.aux, e.ident);
        }
        break;
    case msg_node_points:
        if (h->on_points) {
            points_event e;
            decode_points_event(m.payload, e);
            unsigned char none[1] = {0};
            h->on_points(h->user, e.addr, e.points ? e.point_count : 0, e.points ? e.points : none);
            std::free(e.points);
        }
        break;
    case msg_node_data:
        if (h->on_data) {
            data_event &e = s.data;
            decode_data_event(m.payload, e);
            h->on_data(h->user, e.addr, e.desc0, e.node_type, e.desc2, &e.data[0], e.len);
        }
        break;
    case msg_node_addr:
        if (h->on_addr)
            h->on_addr(h->user, decode_addr_event(m.payload));
        break;
    default:
        // msg_status, msg_node, msg_node_list and unknown codes: dropped.
        break;
    }
}

// Delivers every complete message buffered on the connection, in order.
// False when one is not a message: the registration ends.
bool deliver_buffered(meshlink_handle *h, Scratch &s)
{
    while (h->run.load(std::memory_order_acquire)) {
        std::string_view text;
        if (!h->conn.rx.pop_view(text))
            return true;
        EventMessage m;
        if (!gw_message_parse_view(text, m.type, m.payload))
            return false;
        dispatch(h, m, s);
    }
    return true;
}

// Waits for the socket while a message is begun but not ended: after
// reply_timeout_ms of silence the partial message is dropped. True when
// the socket is readable.
bool wait_rest(meshlink_handle *h, bool &failed)
{
    pollfd p{h->conn.fd, POLLIN, 0};
    for (;;) {
        const int w = poll(&p, 1, reply_timeout_ms);
        if (w > 0)
            return true;
        if (w == 0) {
            h->conn.rx.drop_partial();
            return false;
        }
        if (errno != EINTR) {
            std::perror("meshlink select");
            std::puts("meshlink user back thread select error!");
            failed = true;
            return false;
        }
    }
}

// The event thread blocks in recv() on the registration connection: an idle
// registration costs nothing. meshlink_unregister wakes it through the same
// socket: the daemon's answer to the good-bye arrives there, and when no
// answer comes in time unregister shuts the socket down.
void *event_thread(void *arg)
{
    auto *h = static_cast<meshlink_handle *>(arg);
    pthread_setname_np(pthread_self(), "meshlink-events");
    Scratch scratch;

    // Events that came in the same read as the handshake answer are due now,
    // not at the next read.
    bool ok = deliver_buffered(h, scratch);
    while (ok && h->run.load(std::memory_order_acquire)) {
        if (h->conn.rx.has_partial()) {
            bool failed = false;
            if (!wait_rest(h, failed)) {
                if (failed)
                    break;
                continue;
            }
        }
        const ssize_t got = gw_read_some(h->conn);
        // Messages ended before a read error or a message too long are
        // still delivered.
        if (!deliver_buffered(h, scratch))
            break;  // not a message
        if (got <= 0)
            break;  // closed, failed, a message too long, or shut down by unregister
    }

    bool by_daemon;
    {
        std::lock_guard<std::mutex> lock(h->lock);
        by_daemon = h->run.load(std::memory_order_acquire);
        h->closing = by_daemon;
    }
    if (by_daemon) {
        // The connection ended without meshlink_unregister.
        if (h->on_closed)
            h->on_closed(h->user);
    }
    if (by_daemon) {
        std::lock_guard<std::mutex> lock(h->lock);
        gw_close(h->conn);
    }
    h->active.store(false, std::memory_order_release);
    return nullptr;
}

void release(meshlink_handle *h)
{
    gw_close(h->conn);
    delete h;
}

long millis_until(const timespec &deadline)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
}

// Joins the thread if it ends before the (monotonic) deadline. The join
// waits in steps of at most 100 ms on the wall clock, so that a jump of the
// wall clock cannot stretch the wait.
bool join_until(pthread_t thread, const timespec &deadline)
{
    for (;;) {
        const long left = millis_until(deadline);
        if (left <= 0)
            return false;
        const long step = left < 100 ? left : 100;
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += step * 1000000;
        until.tv_sec += until.tv_nsec / 1000000000;
        until.tv_nsec %= 1000000000;
        if (pthread_timedjoin_np(thread, nullptr, &until) == 0)
            return true;
    }
}

bool start_thread(meshlink_handle *h)
{
    if (fail_next_thread_start.exchange(false))
        return false;
    return pthread_create(&h->thread, nullptr, event_thread, h) == 0;
}

}  // namespace
}  // namespace meshlink

using namespace meshlink;

extern "C" MESHLINK_API meshlink_handle *meshlink_register(const char *host,
                                                           meshlink_ident_cb on_ident,
                                                           meshlink_points_cb on_points,
                                                           meshlink_data_cb on_data,
                                                           meshlink_addr_cb on_addr,
                                                           meshlink_closed_cb on_closed, void *user)
{
    auto *h = new (std::nothrow) meshlink_handle;
    if (!h)
        return nullptr;
    if (!host || !*host)
        host = MESHLINK_DEFAULT_HOST;
    h->on_ident = on_ident;
    h->on_points = on_points;
    h->on_data = on_data;
    h->on_addr = on_addr;
    h->on_closed = on_closed;
    h->user = user;

    h->conn.fd = gw_connect(host, gateway_port, connect_timeout_ms);
    if (h->conn.fd < 0) {
        release(h);
        return nullptr;
    }
    set_keepalive(h->conn.fd, keepalive_idle_s, keepalive_interval_s, keepalive_probes);

    gw_message reply;
    if (gw_send(h->conn.fd, msg_register, nullptr) <= 0 ||
        gw_receive(h->conn, reply, reply_timeout_ms) != gw_ok || reply.type != msg_status) {
        release(h);
        return nullptr;
    }

    h->run.store(true, std::memory_order_release);
    h->active.store(true, std::memory_order_release);
    if (!start_thread(h)) {
        release(h);
        return nullptr;
    }
    return h;
}

extern "C" MESHLINK_API int meshlink_unregister(meshlink_handle *h)
{
    if (!h)
        return -1;
    if (pthread_equal(pthread_self(), h->thread))
        return -1;  // from a callback of this registration: joining would never end

    // Ended by us, not by the daemon: say good-bye and wait at most
    // reply_timeout_ms for an answer (any message). The thread wakes on it
    // and ends, leaving it unread; when nothing comes, the socket is shut
    // down to wake the thread from its read.
    bool said_goodbye = false, open = false;
    {
        std::lock_guard<std::mutex> lock(h->lock);
        h->run.store(false, std::memory_order_release);
        open = !h->closing && h->conn.fd >= 0;
        if (open)
            said_goodbye = gw_send(h->conn.fd, msg_unregister, nullptr) > 0;
    }
    // With run cleared the thread leaves an open socket open (only an end it
    // saw first, with `closing` set, makes it close the socket), so it can
    // be shut down here without the lock.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += reply_timeout_ms / 1000;
    bool answered = false;
    if (said_goodbye) {
        answered = join_until(h->thread, deadline);
        if (!answered)
            shutdown(h->conn.fd, SHUT_RDWR);
    } else if (open) {
        shutdown(h->conn.fd, SHUT_RDWR);  // the good-bye could not be sent: wake the thread
    }
    if (!answered)
        pthread_join(h->thread, nullptr);
    // The thread's last access to the handle was clearing `active`.
    (void)h->active.load(std::memory_order_acquire);
    if (answered && h->conn.fd >= 0) {
        // The thread may have stopped before reading anything: the answer
        // is then still to be read (or already buffered).
        const long left_ms = millis_until(deadline);
        if (left_ms > 0) {
            gw_message ignored;
            gw_receive(h->conn, ignored, static_cast<int>(left_ms));
        }
    }
    release(h);
    return 0;
}
