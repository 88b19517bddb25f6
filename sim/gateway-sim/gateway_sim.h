// SPDX-License-Identifier: MIT
// The simulated gateway daemon: a TCP server speaking the gateway protocol.
//
// It listens on one address (by default a random 127.x.y.z, port 17239),
// answers the registration handshake, records every message its clients
// send, and sends event messages to the registered clients on command. It
// can misbehave on request (see Handshake). Requests other than register
// and unregister go to one hook, the request handler (the network model
// answers node queries through it).
//
// Used in-process by tests (start(), send_*(), wait_*()) and by the
// gateway-sim program.
//
// It survives clients that misbehave: output to a client is queued (at
// most max_client_output bytes) and written as the client reads it, so a
// client that stops reading never delays the others; one that reads
// nothing for client_stuck_limit while output waits is dropped. When the
// descriptor table is full it stops accepting for a while (backing off up
// to accept_backoff_max) and goes on serving the clients it has. It keeps
// only the most recent messages it received (history_limit).
#pragma once

#include "network.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gateway_sim {

// How the simulator answers a client's register message.
enum class Handshake {
    normal,  // "$WC:80:00": the client is registered
    silent,  // no answer at all
    wrong_type,  // a node data report instead of a status
    close,  // closes the connection
    malformed,  // "$WD:80:00": text that is not a message
    partial,  // "$WC:80" without its end, then silence (silence mid-message)
};

// Names used on the command line and in scripts: "normal", "silent",
// "wrong-type", "close", "malformed", "partial".
bool parse_handshake(const std::string &name, Handshake &out);
const char *handshake_name(Handshake mode);

// One message a client sent, as recorded.
struct Received {
    int conn = 0;  // connection number, from 1 in accept order
    bool valid = false;  // the text decoded as a message
    uint32_t type = 0;
    std::string payload;
    std::string text;  // the whole text without its NUL
};

// Answers a request that is not register/unregister: fills out and returns
// true, or returns false to leave the request unanswered. Called on the
// simulator's thread.
using RequestHandler =
    std::function<bool(uint32_t type, const std::string &payload, Exchange &out)>;

// Receives one line about what happens (connections, messages in and out).
using LogSink = std::function<void(const std::string &line)>;

// The wire form of a message: "$WC:%02X:payload" and its NUL.
std::string wire_message(uint32_t type, const std::string &payload);

class GatewaySim;

// For tests and benchmarks: connects socket `fd` (a blocking TCP socket,
// made here when fd < 0) to the simulator. Returns the socket, or -1 (closed).
int connect_to(const GatewaySim &sim, int fd = -1);

class GatewaySim
{
public:
    static constexpr uint16_t default_port = 17239;
    static constexpr size_t max_client_output = 1024 * 1024;
    static constexpr std::chrono::milliseconds client_stuck_limit{3000};
    static constexpr std::chrono::milliseconds accept_backoff_max{1000};
    static constexpr size_t history_limit = 4096;  // messages kept
    static constexpr size_t history_bytes_limit = 1024 * 1024;  // text kept

    GatewaySim();
    ~GatewaySim();
    GatewaySim(const GatewaySim &) = delete;
    GatewaySim &operator=(const GatewaySim &) = delete;

    // Listens on host:port ("auto" or "": a random free 127.x.y.z) and
    // starts serving. False (with error text) when it cannot listen.
    bool start(const std::string &host = "auto", uint16_t port = default_port,
               std::string *error = nullptr);
    // Closes every connection and the listener; joins the thread.
    void stop();

    const std::string &host() const { return host_; }
    uint16_t port() const { return port_; }

    void set_handshake(Handshake mode);
    Handshake handshake() const;
    // Status code of the normal handshake answer (default 00).
    void set_register_status(uint8_t code);
    // Bytes written together with the normal handshake answer, in the same
    // write (e.g. an event that arrives before the client reads again).
    void set_register_trailer(const std::string &bytes);
    // Whether an unregister message is answered (default true).
    void set_answer_unregister(bool answer);
    void set_request_handler(RequestHandler handler);
    // Answers node requests from `network` (nullptr: none): installs the
    // request handler that asks it. The network outlives the simulator or
    // its next set_network().
    void set_network(Network *network);
    // Takes node `addr` of the network out of it (false) or brings it back
    // as it was (true): the node list and node queries stop or start showing
    // it. Clients are told nothing. False without a network or such a node.
    bool set_node_present(uint16_t addr, bool present);
    void set_log(LogSink sink);

    // Sends to every registered client; returns how many were written to.
    int send_message(uint32_t type, const std::string &payload);
    int send_raw(const std::string &bytes);
    // A node data report (0x84): "%04X:%02X:%02X:%02X:" + data as hex. When
    // the network (set_network) has point desc0 of node addr with this node
    // type, that point's data becomes `data` first, as on a real gateway.
    int send_data(uint16_t addr, uint8_t desc0, uint8_t node_type, uint8_t desc2,
                  const std::vector<uint8_t> &data);
    // Sends one byte of urgent (out-of-band) data to every registered
    // client: no part of the protocol, a client ends its registration.
    int send_urgent();
    // Closes every client connection (registered or not).
    int close_clients();

    // What clients sent, in arrival order: the most recent messages, at
    // most history_limit of them and history_bytes_limit of text.
    std::vector<Received> received() const;
    // Messages received since the start or the last clear_received(), also
    // those no longer kept.
    size_t received_count() const;
    void clear_received();
    // Times accepting a connection failed because descriptors ran out.
    int accept_failures() const;

    int registered_count() const;  // clients registered now
    int connection_count() const;  // client connections open now
    int accepted_count() const;  // connections accepted so far

    // Waits (at most timeout) until pred() holds; pred runs under the
    // simulator's lock and sees the state through the accessors' data.
    bool wait_received(size_t count, std::chrono::milliseconds timeout) const;
    bool wait_registered(int count, std::chrono::milliseconds timeout) const;
    bool wait_connections(int count, std::chrono::milliseconds timeout) const;
    // Waits until no registered client has more than max_queued bytes of
    // output waiting (for a producer that wants to go at the clients' pace).
    bool wait_output_room(size_t max_queued, std::chrono::milliseconds timeout) const;
    // Waits until a message of this type has been received; copies it.
    bool wait_message(uint32_t type, std::chrono::milliseconds timeout,
                      Received *out = nullptr) const;

private:
    struct Client;

    void serve();
    void accept_client();
    void read_client(Client &c);
    void flush_client(Client &c);
    void drop_client(Client &c, const std::string &why);
    void drop_stuck_clients(std::chrono::steady_clock::time_point now);
    void handle_message(Client &c, const std::string &text);
    void handle_request(Client &c, const Received &r);
    void answer_register(Client &c);
    void record(const Received &r);
    bool write_client(Client &c, const std::string &bytes);
    bool queue_output(Client &c, const std::string &bytes);
    void send_queued(Client &c);
    void log(const std::string &line);
    int broadcast(const std::string &bytes, const std::string &what);
    std::vector<std::shared_ptr<Client>> registered_clients() const;
    void wake();

    std::string host_;
    uint16_t port_ = 0;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    bool running_ = false;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<int, std::shared_ptr<Client>> clients_;  // by connection number
    std::deque<Received> received_;
    size_t received_bytes_ = 0;  // text held in received_
    size_t received_total_ = 0;  // since the last clear
    int accept_failures_ = 0;
    std::chrono::steady_clock::time_point accept_paused_until_{};  // server thread only
    std::chrono::milliseconds accept_backoff_{0};  // server thread only
    int next_conn_ = 1;
    int accepted_ = 0;
    Handshake handshake_ = Handshake::normal;
    uint8_t register_status_ = 0;
    std::string register_trailer_;
    bool answer_unregister_ = true;
    RequestHandler handler_;
    Network *network_ = nullptr;
    LogSink log_;
    bool stopping_ = false;
};

}  // namespace gateway_sim
