// SPDX-License-Identifier: MIT
// meshlink_register / meshlink_unregister and the event thread.
#include "registration_p.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meshlink {

std::atomic<bool> fail_next_thread_start{false};
std::atomic<int> live_handles{0};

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
// Returns how many were taken out, or -1 when one is not a message: the
// registration ends.
int deliver_buffered(meshlink_handle *h, Scratch &s)
{
    int taken = 0;
    while (h->run.load(std::memory_order_acquire)) {
        std::string_view text;
        if (!h->conn.rx.pop_view(text))
            break;
        ++taken;
        EventMessage m;
        if (!gw_message_parse_view(text, m.type, m.payload))
            return -1;
        dispatch(h, m, s);
    }
    return taken;
}

// The current thread's registration, when it is an event thread.
thread_local meshlink_handle *current_registration = nullptr;

// Waits for the good-bye's answer when one was sent on a connection that is
// still open (until the deadline), closes it and releases the handle.
void finish(meshlink_handle *h, const Deadline &deadline)
{
    if (h->said_goodbye && h->conn.fd >= 0) {
        gw_message ignored;
        gw_receive(h->conn, ignored, deadline);
    }
    gw_close(h->conn);
    delete h;
    // Release: whoever sees the count fall sees everything the handle's
    // thread did before (its callbacks included).
    live_handles.fetch_sub(1, std::memory_order_release);
}

// Reads and delivers events until `run` falls or the connection ends. The
// thread sleeps in poll() on the connection alone: an idle registration
// costs no wake-ups, and each event costs one wake-up. meshlink_unregister
// wakes it through the same socket: the daemon's answer to the good-bye
// arrives there, and when none comes in time (or the call may not wait)
// unregister shuts the socket's reading side down. A message begun must end
// within reply_timeout_ms of its first byte, or it is dropped (so a rest
// that never comes cannot glue it to the next message).
void read_events(meshlink_handle *h, Scratch &scratch)
{
    // Events that came in the same read as the handshake answer are due now,
    // not at the next read.
    if (deliver_buffered(h, scratch) < 0)
        return;
    bool timing = false;
    Deadline partial;
    while (h->run.load(std::memory_order_acquire)) {
        if (!h->conn.rx.has_partial())
            timing = false;
        else if (!timing) {
            partial = Deadline::in_ms(reply_timeout_ms);
            timing = true;
        }
        pollfd p{h->conn.fd, POLLIN | POLLPRI, 0};
        const int left = timing ? partial.left_ms() : -1;
        const int w = left == 0 ? 0 : poll(&p, 1, left);
        if (w < 0) {
            if (errno == EINTR)
                continue;  // the deadline stays where it is
            std::perror("meshlink select");
            std::puts("meshlink user back thread select error!");
            return;
        }
        if (w == 0) {
            h->conn.rx.drop_partial();
            timing = false;
            continue;
        }
        if (!h->run.load(std::memory_order_acquire))
            return;  // woken by unregister: the answer stays for it to read
        if (p.revents & POLLPRI) {
            // Urgent data are no part of the protocol.
            std::perror("some error happens");
            return;
        }
        if (timing && partial.passed()) {
            h->conn.rx.drop_partial();  // woke too late for the message begun
            timing = false;
        }
        const ssize_t got = gw_read_some(h->conn);
        // Messages ended before a read error or a message too long are
        // still delivered.
        const int taken = deliver_buffered(h, scratch);
        if (taken < 0 || got <= 0)
            return;  // not a message; closed, failed, shut down or a message too long
        if (taken > 0)
            timing = false;  // what is left begun is a new message
    }
}

void *event_thread(void *arg)
{
    auto *h = static_cast<meshlink_handle *>(arg);
    current_registration = h;
    pthread_setname_np(pthread_self(), "meshlink-events");
    Scratch scratch;
    read_events(h, scratch);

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
        gw_close(h->conn);
    }
    bool release_here;
    {
        std::lock_guard<std::mutex> lock(h->lock);
        release_here = h->orphaned;
        h->finished = !release_here;
        if (h->finished)
            h->finished_cv.notify_all();
    }
    // With `finished` set the handle belongs to meshlink_unregister.
    if (release_here) {
        pthread_detach(pthread_self());
        finish(h, Deadline::in_ms(reply_timeout_ms));
    }
    return nullptr;
}

void release(meshlink_handle *h)
{
    finish(h, Deadline::never());
}

bool start_thread(meshlink_handle *h)
{
    if (fail_next_thread_start.exchange(false))
        return false;
    return pthread_create(&h->thread, nullptr, event_thread, h) == 0;
}

// Waits under `lock` until the thread of h is finished or the deadline
// passes. True when it finished.
bool wait_finished(meshlink_handle *h, std::unique_lock<std::mutex> &lock, const Deadline &deadline)
{
    while (!h->finished) {
        const int left = deadline.left_ms();
        if (left == 0)
            return false;
        h->finished_cv.wait_for(lock, std::chrono::milliseconds(left));
    }
    return true;
}

}  // namespace
}  // namespace meshlink

using namespace meshlink;

extern "C" MESHLINK_API meshlink_handle *
meshlink_register(const char *host, meshlink_ident_cb on_ident, meshlink_points_cb on_points,
                  meshlink_data_cb on_data, meshlink_addr_cb on_addr, meshlink_closed_cb on_closed,
                  void *user)
{
    auto *h = new (std::nothrow) meshlink_handle;
    if (!h)
        return nullptr;
    live_handles.fetch_add(1, std::memory_order_relaxed);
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

    // The answer must be whole within reply_timeout_ms of the request,
    // however it trickles in.
    gw_message reply;
    if (gw_send(h->conn.fd, msg_register, nullptr) <= 0 ||
        gw_receive(h->conn, reply, reply_timeout_ms) != gw_ok || reply.type != msg_status) {
        release(h);
        return nullptr;
    }

    h->run.store(true, std::memory_order_release);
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
    meshlink_handle *const caller = current_registration;
    if (caller == h)
        return -1;  // from a callback of this registration: it would wait for itself

    // The good-bye goes out while the thread still sleeps on the connection:
    // its answer wakes the thread, which then ends and leaves the answer
    // unread. From a callback of another registration this call must not
    // wait for h's thread (that thread may itself be inside a callback that
    // waits for the caller's thread): the socket's reading side is shut
    // down at once, and unless h's thread is already finished it is left to
    // release the handle.
    std::unique_lock<std::mutex> lock(h->lock);
    h->run.store(false, std::memory_order_release);
    const bool join = !caller || h->finished;
    h->orphaned = !join;
    // With `run` cleared the thread closes the socket only if it saw the
    // daemon's end first (`closing`); otherwise the socket stays open for
    // this call or for the thread's own release.
    const bool open = !h->closing && h->conn.fd >= 0;
    if (open)
        h->said_goodbye = gw_send(h->conn.fd, msg_unregister, nullptr) > 0;
    // The answer must be whole within reply_timeout_ms of the good-bye.
    const Deadline deadline = Deadline::in_ms(reply_timeout_ms);
    if (!join) {
        // Under the lock: an orphaned handle may be gone once it is left.
        if (open)
            shutdown(h->conn.fd, SHUT_RD);
        return 0;
    }
    if (open && !(h->said_goodbye && wait_finished(h, lock, deadline)))
        shutdown(h->conn.fd, SHUT_RD);  // no answer in time, or no good-bye: wake the thread
    lock.unlock();
    pthread_join(h->thread, nullptr);
    finish(h, deadline);
    return 0;
}
