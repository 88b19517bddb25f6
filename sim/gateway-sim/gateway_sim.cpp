// SPDX-License-Identifier: MIT
#include "gateway_sim.h"

#include "testing/loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gateway_sim {

namespace {

// A client message longer than this without its NUL ends the connection.
constexpr size_t kMaxMessage = 64 * 1024;

constexpr uint32_t kRegister = 0x02;
constexpr uint32_t kUnregister = 0x03;
constexpr uint32_t kStatus = 0x80;
constexpr uint32_t kNodeData = 0x84;

struct HandshakeName {
    Handshake mode;
    const char *name;
};
constexpr HandshakeName kHandshakeNames[] = {
    {Handshake::normal, "normal"},       {Handshake::silent, "silent"},
    {Handshake::wrong_type, "wrong-type"}, {Handshake::close, "close"},
    {Handshake::malformed, "malformed"}, {Handshake::partial, "partial"},
};

// Message text as the gateway reads it: "$WC", up to the first ':', a hex
// type, ':', the payload.
bool parse_text(const std::string &text, uint32_t &type, std::string &payload)
{
    if (text.compare(0, 3, "$WC") != 0)
        return false;
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const char *start = text.c_str() + colon + 1;
    char *end = nullptr;
    const unsigned long t = std::strtoul(start, &end, 16);
    if (*end != ':')
        return false;
    type = static_cast<uint32_t>(t);
    payload.assign(end + 1);
    return true;
}

// Printable form of bytes for the log: NUL as \0, other controls as \xHH.
std::string printable(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0)
            out += "\\0";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

bool parse_handshake(const std::string &name, Handshake &out)
{
    for (const auto &h : kHandshakeNames) {
        if (name == h.name) {
            out = h.mode;
            return true;
        }
    }
    return false;
}

const char *handshake_name(Handshake mode)
{
    for (const auto &h : kHandshakeNames) {
        if (h.mode == mode)
            return h.name;
    }
    return "?";
}

int connect_to(const GatewaySim &sim, int fd)
{
    if (fd < 0)
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sim.port());
    if (inet_pton(AF_INET, sim.host().c_str(), &sa.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string wire_message(uint32_t type, const std::string &payload)
{
    char head[16];
    std::snprintf(head, sizeof head, "$WC:%02X:", type);
    std::string wire = head + payload;
    wire.push_back('\0');
    return wire;
}

struct GatewaySim::Client {
    int conn = 0;
    std::mutex write_mutex;  // guards fd and the output queue
    int fd = -1;             // non-blocking
    std::string out;         // bytes not yet taken by the client
    bool overflow = false;   // the queue would have grown past max_client_output
    std::chrono::steady_clock::time_point last_taken{};  // the client last took output
    bool registered = false;  // under GatewaySim::mutex_
    std::string pending;      // bytes of a message not yet ended (server thread only)
};

GatewaySim::GatewaySim() = default;

GatewaySim::~GatewaySim()
{
    stop();
}

bool GatewaySim::start(const std::string &host, uint16_t port, std::string *error)
{
    if (running_)
        return true;
    alarm_testing::Listener l = alarm_testing::listen_tcp(host, port);
    if (l.fd < 0) {
        if (error)
            *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        close(l.fd);
        return false;
    }
    listen_fd_ = l.fd;
    host_ = l.host;
    port_ = l.port;
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void GatewaySim::stop()
{
    if (!running_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    std::map<int, std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients.swap(clients_);
    }
    for (auto &entry : clients) {
        std::lock_guard<std::mutex> wl(entry.second->write_mutex);
        if (entry.second->fd >= 0)
            close(entry.second->fd);
        entry.second->fd = -1;
    }
    close(listen_fd_);
    close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
    running_ = false;
    changed_.notify_all();
}

void GatewaySim::wake()
{
    const uint64_t one = 1;
    ssize_t r;
    do {
        r = write(wake_fd_, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void GatewaySim::set_handshake(Handshake mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handshake_ = mode;
}

void GatewaySim::set_register_status(uint8_t code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    register_status_ = code;
}

void GatewaySim::set_register_trailer(const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    register_trailer_ = bytes;
}

void GatewaySim::set_answer_unregister(bool answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answer_unregister_ = answer;
}

Handshake GatewaySim::handshake() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handshake_;
}

void GatewaySim::set_request_handler(RequestHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void GatewaySim::set_network(Network *network)
{
    std::lock_guard<std::mutex> lock(mutex_);
    network_ = network;
    handler_ = nullptr;
    if (network)
        handler_ = [network](uint32_t type, const std::string &payload, Exchange &out) {
            return network->answer(type, payload, out);
        };
}

bool GatewaySim::set_node_present(uint16_t addr, bool present)
{
    Network *network;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        network = network_;
    }
    if (!network || !network->set_present(addr, present))
        return false;
    char name[8];
    std::snprintf(name, sizeof name, "%04X", addr);
    log(std::string("node ") + name + (present ? " joined" : " left") + " the network");
    return true;
}

void GatewaySim::set_log(LogSink sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(sink);
}

void GatewaySim::log(const std::string &line)
{
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = log_;
    }
    if (sink)
        sink(line);
}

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
            accept_backoff_ = std::min(accept_backoff_max,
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
    bool drop = n <= 0;
    if (!drop) {
        size_t start = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            if (buf[i] == '\0') {
                c.pending.append(buf + start, i - start);
                std::string text;
                text.swap(c.pending);
                handle_message(c, text);
                start = i + 1;
            }
        }
        c.pending.append(buf + start, static_cast<size_t>(n) - start);
        if (c.pending.size() >= kMaxMessage) {
            log("connection " + std::to_string(c.conn) + ": message too long");
            drop = true;
        }
    }
    if (drop)
        drop_client(c, "");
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

void GatewaySim::handle_message(Client &c, const std::string &text)
{
    Received r;
    r.conn = c.conn;
    r.text = text;
    r.valid = parse_text(text, r.type, r.payload);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_total_;
        received_bytes_ += r.text.size();
        received_.push_back(r);
        while (received_.size() > history_limit || received_bytes_ > history_bytes_limit) {
            received_bytes_ -= received_.front().text.size();
            received_.pop_front();
        }
    }
    changed_.notify_all();
    log("< [" + std::to_string(c.conn) + "] " + printable(text));
    if (r.valid)
        handle_request(c, r);
}

// The one dispatch point for what clients ask.
void GatewaySim::handle_request(Client &c, const Received &r)
{
    if (r.type == kRegister) {
        const Handshake mode = handshake();
        switch (mode) {
        case Handshake::normal: {
            // One step for every observer: the answer is queued and the
            // client counted as registered under the same lock, so whoever
            // sees it registered finds the answer already on its way, and
            // events sent to registered clients queue behind the answer.
            bool queued;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                char code[8];
                std::snprintf(code, sizeof code, "%02X", register_status_);
                std::lock_guard<std::mutex> wl(c.write_mutex);
                queued = queue_output(c, wire_message(kStatus, code) + register_trailer_);
                c.registered = true;
            }
            changed_.notify_all();
            if (queued)
                send_queued(c);
            break;
        }
        case Handshake::silent:
            break;
        case Handshake::wrong_type:
            write_client(c, wire_message(kNodeData, "0001:01:09:00:01"));
            break;
        case Handshake::close:
            {
                std::lock_guard<std::mutex> wl(c.write_mutex);
                if (c.fd >= 0)
                    shutdown(c.fd, SHUT_RDWR);
            }
            break;
        case Handshake::malformed:
            write_client(c, std::string("$WD:80:00", 10));
            break;
        case Handshake::partial:
            write_client(c, "$WC:80");
            break;
        }
        return;
    }
    if (r.type == kUnregister) {
        bool answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c.registered = false;
            answer = answer_unregister_;
        }
        changed_.notify_all();
        if (answer)
            write_client(c, wire_message(kStatus, "00"));
        return;
    }
    RequestHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
    }
    Exchange ex;
    if (!handler || !handler(r.type, r.payload, ex))
        return;  // not answered
    write_client(c, wire_message(ex.reply_type, ex.reply_payload));
    if (ex.announce)
        send_message(kNodeData, ex.event_payload);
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
            const ssize_t n = send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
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
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
    }
}

std::vector<std::shared_ptr<GatewaySim::Client>> GatewaySim::registered_clients() const
{
    std::vector<std::shared_ptr<Client>> targets;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &entry : clients_) {
        if (entry.second->registered)
            targets.push_back(entry.second);
    }
    return targets;
}

int GatewaySim::broadcast(const std::string &bytes, const std::string &what)
{
    const std::vector<std::shared_ptr<Client>> targets = registered_clients();
    int written = 0;
    for (auto &c : targets) {
        if (write_client(*c, bytes))
            ++written;
    }
    if (!what.empty())
        log("> [" + std::to_string(written) + " client(s)] " + what);
    return written;
}

int GatewaySim::send_message(uint32_t type, const std::string &payload)
{
    const std::string wire = wire_message(type, payload);
    return broadcast(wire, printable(wire));
}

int GatewaySim::send_raw(const std::string &bytes)
{
    return broadcast(bytes, printable(bytes));
}

int GatewaySim::send_data(uint16_t addr, uint8_t desc0, uint8_t node_type, uint8_t desc2,
                          const std::vector<uint8_t> &data)
{
    char head[32];
    std::snprintf(head, sizeof head, "%04X:%02X:%02X:%02X:", addr, desc0, node_type, desc2);
    std::string payload = head;
    for (uint8_t b : data) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        payload += hex;
    }
    return send_message(kNodeData, payload);
}

int GatewaySim::send_urgent()
{
    const std::vector<std::shared_ptr<Client>> targets = registered_clients();
    int sent = 0;
    for (auto &c : targets) {
        std::lock_guard<std::mutex> wl(c->write_mutex);
        if (c->fd >= 0 && send(c->fd, "!", 1, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            ++sent;
    }
    log("> [" + std::to_string(sent) + " client(s)] urgent byte");
    return sent;
}

int GatewaySim::close_clients()
{
    std::vector<std::shared_ptr<Client>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &entry : clients_) {
            entry.second->registered = false;
            targets.push_back(entry.second);
        }
    }
    int closed = 0;
    for (auto &c : targets) {
        std::lock_guard<std::mutex> wl(c->write_mutex);
        if (c->fd >= 0 && shutdown(c->fd, SHUT_RDWR) == 0)
            ++closed;
    }
    changed_.notify_all();
    log("closed " + std::to_string(closed) + " connection(s)");
    return closed;
}

std::vector<Received> GatewaySim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<Received>(received_.begin(), received_.end());
}

size_t GatewaySim::received_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_total_;
}

void GatewaySim::clear_received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    received_bytes_ = 0;
    received_total_ = 0;
}

int GatewaySim::accept_failures() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accept_failures_;
}

int GatewaySim::registered_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto &entry : clients_)
        n += entry.second->registered ? 1 : 0;
    return n;
}

int GatewaySim::connection_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(clients_.size());
}

int GatewaySim::accepted_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

bool GatewaySim::wait_received(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_total_ >= count; });
}

bool GatewaySim::wait_registered(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        int n = 0;
        for (auto &entry : clients_)
            n += entry.second->registered ? 1 : 0;
        return n == count;
    });
}

bool GatewaySim::wait_connections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return static_cast<int>(clients_.size()) == count; });
}

bool GatewaySim::wait_output_room(size_t max_queued, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (auto &entry : clients_) {
            std::lock_guard<std::mutex> wl(entry.second->write_mutex);
            if (entry.second->registered && entry.second->out.size() > max_queued)
                return false;
        }
        return true;
    });
}

bool GatewaySim::wait_message(uint32_t type, std::chrono::milliseconds timeout, Received *out) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    const Received *found = nullptr;
    const bool ok = changed_.wait_for(lock, timeout, [&] {
        for (const auto &r : received_) {
            if (r.valid && r.type == type) {
                found = &r;
                return true;
            }
        }
        return false;
    });
    if (ok && out)
        *out = *found;
    return ok;
}

}  // namespace gateway_sim
