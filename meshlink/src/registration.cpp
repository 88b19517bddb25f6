// meshlink_register / meshlink_unregister and the event thread.
#include "registration_p.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace meshlink {

std::atomic<bool> fail_next_thread_start{false};

namespace {

// Decoding areas of the event thread, kept between messages for their
// capacity.
struct Scratch {
    gw_message message;
    data_event data;
};

void dispatch(meshlink_handle *h, const gw_message &m, Scratch &s)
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
        const int r = gw_next_message(h->conn, s.message);
        if (r == 1)
            return true;
        if (r != gw_ok)
            return false;
        dispatch(h, s.message, s);
    }
    return true;
}

void *event_thread(void *arg)
{
    auto *h = static_cast<meshlink_handle *>(arg);
    pthread_setname_np(pthread_self(), "meshlink-events");
    Scratch scratch;

    // Blocks on the socket and the wake-up descriptor. While a message is
    // begun but not ended, the wait is bounded: after reply_timeout_ms of
    // silence the partial message is dropped and reading goes on.
    while (h->run.load(std::memory_order_acquire)) {
        epoll_event ev[2];
        const int timeout = h->conn.rx.has_partial() ? reply_timeout_ms : -1;
        const int w = epoll_wait(h->epoll_fd, ev, 2, timeout);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            std::perror("meshlink select");
            std::puts("meshlink user back thread select error!");
            break;
        }
        if (w == 0) {
            h->conn.rx.drop_partial();
            continue;
        }
        uint32_t socket_events = 0;
        bool woken = false;
        for (int i = 0; i < w; ++i) {
            if (ev[i].data.fd == h->wake_fd)
                woken = true;
            else
                socket_events = ev[i].events;
        }
        if (woken)
            break;  // woken by meshlink_unregister
        if ((socket_events & EPOLLPRI) && !(socket_events & EPOLLIN)) {
            std::perror("some error happens");
            break;
        }
        const ssize_t got = gw_read_some(h->conn);
        // Messages ended before a read error or a message too long are
        // still delivered.
        if (!deliver_buffered(h, scratch))
            break;  // not a message
        if (got <= 0)
            break;  // closed by the daemon, failed, or a message too long
    }

    if (h->run.load(std::memory_order_acquire)) {
        // The connection ended without meshlink_unregister.
        if (h->on_closed)
            h->on_closed(h->user);
        gw_close(h->conn);
    }
    h->active.store(false, std::memory_order_release);
    return nullptr;
}

// The event thread's wait set: the socket and the wake-up descriptor.
bool make_wait_set(meshlink_handle *h)
{
    h->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (h->epoll_fd < 0)
        return false;
    epoll_event sock{};
    sock.events = EPOLLIN | EPOLLPRI;
    sock.data.fd = h->conn.fd;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = h->wake_fd;
    return epoll_ctl(h->epoll_fd, EPOLL_CTL_ADD, h->conn.fd, &sock) == 0 &&
           epoll_ctl(h->epoll_fd, EPOLL_CTL_ADD, h->wake_fd, &wake) == 0;
}

void release(meshlink_handle *h)
{
    gw_close(h->conn);
    if (h->wake_fd >= 0)
        close(h->wake_fd);
    if (h->epoll_fd >= 0)
        close(h->epoll_fd);
    delete h;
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

    h->wake_fd = eventfd(0, EFD_CLOEXEC);
    if (h->wake_fd < 0) {
        release(h);
        return nullptr;
    }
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
    if (!make_wait_set(h) || !start_thread(h)) {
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

    h->run.store(false, std::memory_order_release);
    const uint64_t one = 1;
    ssize_t w;
    do {
        w = write(h->wake_fd, &one, sizeof one);
    } while (w < 0 && errno == EINTR);
    pthread_join(h->thread, nullptr);

    if (h->conn.fd >= 0) {
        // Stopped by us, not by the daemon: say good-bye and wait briefly
        // for any answer. Events not yet delivered are dropped.
        h->conn.rx.clear();
        if (gw_send(h->conn.fd, msg_unregister, nullptr) > 0) {
            gw_message ignored;
            gw_receive(h->conn, ignored, reply_timeout_ms);
        }
    }
    release(h);
    return 0;
}
