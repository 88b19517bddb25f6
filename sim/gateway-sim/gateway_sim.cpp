// SPDX-License-Identifier: MIT
// The simulator's life (start, stop, wake-up) and its settings.
#include "client_p.h"

#include "cli/number.h"

#include "loopback/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gateway_sim {

// Runs the server thread from start() to stop(), holds the settings that other threads may change
// meanwhile, and offers a client-side connect for tests. start() creates the listener and the
// wake-up eventfd before the thread that uses them; stop() sets a flag, wakes the thread, joins it
// and only then closes descriptors. Settings change under mutex_, and callbacks are copied out of
// it before they are called.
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
        // A descriptor passed in by the caller is closed here too, so the caller must not close it
        // again after -1.
        close(fd);
        return -1;
    }
    return fd;
}

GatewaySim::GatewaySim() = default;

GatewaySim::~GatewaySim()
{
    stop();
}

bool GatewaySim::start(const std::string &host, uint16_t port, std::string *error)
{
    // A second start() succeeds without looking at its host and port; the running listener stays
    // as it is.
    if (running_)
        return true;
    loopback::Listener l = loopback::listen_tcp(host, port);
    if (l.fd < 0) {
        if (error)
            *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
                     std::strerror(errno);
        return false;
    }
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        if (error)
            *error = std::string("eventfd: ") + std::strerror(errno);
        close(l.fd);
        return false;
    }
    // Everything the accessors and the thread read is set before the thread exists. Clearing
    // stopping_ allows a new start() after stop().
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
    // A broadcast in progress may still hold some of these clients. Setting fd to -1 under
    // write_mutex tells it that the socket is gone, before the number can be used for another
    // file.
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
    // An eventfd takes 8-byte writes and adds them to its counter, so several wake-ups before a
    // read merge into one.
    const uint64_t one = 1;
    ssize_t r;
    do {
        r = write(wake_fd_, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void GatewaySim::set_request_handler(RequestHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void GatewaySim::set_network(Network *network)
{
    // Pointer and handler change under one lock, so they always match here. This replaces a
    // handler installed with set_request_handler(), and nullptr removes it.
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
    log("node " + cli::hex_number(addr, 4) + (present ? " joined" : " left") + " the network");
    return true;
}

void GatewaySim::set_log(LogSink sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(sink);
}

void GatewaySim::log(const std::string &line)
{
    // The sink runs outside mutex_, so it may call the accessors. It can be called from several
    // threads at once and must do its own locking.
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = log_;
    }
    if (sink)
        sink(line);
}

}  // namespace gateway_sim
