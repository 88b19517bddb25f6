// SPDX-License-Identifier: MIT
// The server thread: one poll loop over the listener and the clients, each
// client with its own output queue written as the client reads.
#include "client_p.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gateway_sim {

void GatewaySim::serve()
{
    using clock = std::chrono::steady_clock;
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Client>> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        const clock::time_point now = clock::now();
        drop_stuck_clients(now);
        // Wake up for the earliest client deadline and the end of an accept
        // back-off.
        clock::time_point until = clock::time_point::max();
        const bool accepting = now >= accept_paused_until_;
        if (!accepting)
            until = accept_paused_until_;
        fds.push_back({wake_fd_, POLLIN, 0});
        fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            for (auto &entry : clients_) {
                Client &c = *entry.second;
                std::lock_guard<std::mutex> wl(c.write_mutex);
                short events = POLLIN;
                if (!c.out.empty()) {
                    events |= POLLOUT;
                    until = std::min(until, c.last_taken + client_stuck_limit);
                }
                fds.push_back({c.fd, events, 0});
                polled.push_back(entry.second);
            }
        }
        int timeout = -1;
        if (until != clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            timeout = left < 0 ? 0 : static_cast<int>(left);
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            log(std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents) {
            uint64_t n;
            ssize_t r = read(wake_fd_, &n, sizeof n);
            (void)r;
            continue;  // re-check stopping_, the client set and their output
        }
        if (fds[1].revents)
            accept_client();
        for (size_t i = 0; i < polled.size(); ++i) {
            if (fds[i + 2].revents & POLLOUT)
                flush_client(*polled[i]);
            if (fds[i + 2].revents & ~POLLOUT)
                read_client(*polled[i]);
        }
    }
}

void GatewaySim::drop_stuck_clients(std::chrono::steady_clock::time_point now)
{
    std::vector<std::shared_ptr<Client>> stuck;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &entry : clients_) {
            Client &c = *entry.second;
            std::lock_guard<std::mutex> wl(c.write_mutex);
            if (c.overflow || (!c.out.empty() && now - c.last_taken >= client_stuck_limit))
                stuck.push_back(entry.second);
        }
    }
    for (auto &c : stuck)
        drop_client(*c, "not reading");
}

void GatewaySim::accept_client()
{
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays queued and the listener readable: wait
            // before trying again instead of spinning, and serve the
            // clients we have meanwhile.
            using std::chrono::milliseconds;
            accept_backoff_ =
                std::min(accept_backoff_max,
                         accept_backoff_.count() ? accept_backoff_ * 2 : milliseconds(50));
            accept_paused_until_ = std::chrono::steady_clock::now() + accept_backoff_;
            int failures;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                failures = ++accept_failures_;
            }
            changed_.notify_all();
            if (failures == 1 || accept_backoff_ == accept_backoff_max)
                log(std::string("accept: ") + std::strerror(errno) + "; trying again in " +
                    std::to_string(accept_backoff_.count()) + " ms");
        }
        return;
    }
    accept_backoff_ = std::chrono::milliseconds(0);
    // A fixed, modest send buffer: a client that stops reading is seen as
    // stuck after a bounded amount of output, not after megabytes.
    const int sndbuf = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    auto c = std::make_shared<Client>();
    c->fd = fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c->conn = next_conn_++;
        ++accepted_;
        clients_[c->conn] = c;
    }
    changed_.notify_all();
    log("connection " + std::to_string(c->conn) + " opened");
}

void GatewaySim::read_client(Client &c)
{
    char buf[4096];
    ssize_t n;
    {
        std::lock_guard<std::mutex> wl(c.write_mutex);
        if (c.fd < 0)
            return;
        do {
            n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
    }
    if (n <= 0) {
        drop_client(c, "");
        return;
    }
    // The decoder keeps the messages ended before one that grew too long.
    const bool fits = c.decoder.feed(buf, static_cast<size_t>(n));
    for (std::string text; c.decoder.pop(text);)
        handle_message(c, text);
    if (!fits) {
        log("connection " + std::to_string(c.conn) + ": message too long");
        drop_client(c, "");
    }
}

void GatewaySim::drop_client(Client &c, const std::string &why)
{
    {
        std::lock_guard<std::mutex> wl(c.write_mutex);
        if (c.fd >= 0)
            close(c.fd);
        c.fd = -1;
        c.out.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(c.conn);
    }
    changed_.notify_all();
    log("connection " + std::to_string(c.conn) + (why.empty() ? " closed" : " dropped: " + why));
}

// Queues the bytes and writes what the client takes now; the server thread
// writes the rest as the client reads. Never blocks.
bool GatewaySim::write_client(Client &c, const std::string &bytes)
{
    {
        std::lock_guard<std::mutex> wl(c.write_mutex);
        if (!queue_output(c, bytes))
            return false;
    }
    send_queued(c);
    return true;
}

// Adds bytes to the client's output queue; the caller holds c.write_mutex.
// False when the client is gone or already over its limit.
bool GatewaySim::queue_output(Client &c, const std::string &bytes)
{
    if (c.fd < 0 || c.overflow)
        return false;
    if (c.out.size() + bytes.size() > max_client_output) {
        c.overflow = true;  // the server thread drops the client
    } else {
        if (c.out.empty())
            c.last_taken = std::chrono::steady_clock::now();
        c.out += bytes;
    }
    return true;
}

// Writes what the client takes now and leaves the rest to the server thread.
void GatewaySim::send_queued(Client &c)
{
    flush_client(c);
    bool wait_for_client;
    {
        std::lock_guard<std::mutex> wl(c.write_mutex);
        wait_for_client = c.overflow || !c.out.empty();
    }
    if (wait_for_client)
        wake();  // the server thread polls for the client's room (or drops it)
}

// Writes as much of the queued output as the client takes now.
void GatewaySim::flush_client(Client &c)
{
    size_t done = 0;
    {
        std::lock_guard<std::mutex> wl(c.write_mutex);
        while (c.fd >= 0 && done < c.out.size()) {
            const ssize_t n =
                send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;  // full (the client is not reading) or failed (its read side sees the end)
            }
            done += static_cast<size_t>(n);
        }
        if (done > 0) {
            c.out.erase(0, done);
            c.last_taken = std::chrono::steady_clock::now();
        }
    }
    if (done > 0) {
        // Through mutex_, so that a waiter in wait_output_room cannot miss it.
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        changed_.notify_all();
    }
}

}  // namespace gateway_sim
