// SPDX-License-Identifier: MIT
// What clients send, handed to its handler, and what goes out to every
// registered client.
#include "client_p.h"

#include "cli/number.h"

#include <cstdio>
#include <sys/socket.h>

namespace gateway_sim {

// Turns each text a client sends into a history entry, a log line and, if it decodes, an action or
// answer, and sends bytes to every registered client. The message senders meet in broadcast(),
// which works on a snapshot of the client list so that mutex_ is free while it writes. Code that
// needs both locks takes mutex_ before a client's write_mutex; the functions here hold only one at
// a time.
void GatewaySim::handle_message(Client &c, const std::string &text)
{
    Received r;
    r.conn = c.conn;
    r.text = text;
    r.valid = parse_message(text, r.type, r.payload);
    record(r);
    log("< [" + std::to_string(c.conn) + "] " + printable(text));
    if (r.valid)
        handle_request(c, r);
}

// The one dispatch point for what clients ask.
void GatewaySim::handle_request(Client &c, const Received &r)
{
    if (r.type == msg_register) {
        answer_register(c);
        return;
    }
    // The flag is cleared before the answer is written, so a broadcast that takes its snapshot
    // after this no longer includes the client.
    if (r.type == msg_unregister) {
        bool answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c.registered = false;
            answer = answer_unregister_;
        }
        changed_.notify_all();
        if (answer)
            write_client(c, wire_message(msg_status, "00"));
        return;
    }
    // The handler is copied out and called without mutex_, which is not recursive: a handler that
    // called a locking method of the simulator would otherwise deadlock.
    RequestHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
    }
    Exchange ex;
    if (!handler || !handler(r.type, r.payload, ex))
        return;  // not answered
    // The asker's reply is handed over before the event, which goes to every registered client,
    // the asker included if it is registered.
    write_client(c, wire_message(ex.reply_type, ex.reply_payload));
    if (ex.announce)
        send_message(msg_node_data, ex.event_payload);
}

// The shared pointers keep each Client object alive after the lock is released, even if it leaves
// clients_ meanwhile.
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

// Returns how many clients write_client() succeeded for. An empty `what` suppresses the log line.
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
    // Address 2, desc0 1, node type 9 and desc2 0 give "0002:01:09:00:", 14 characters, and the
    // data follows as hex.
    std::snprintf(head, sizeof head, "%04X:%02X:%02X:%02X:", addr, desc0, node_type, desc2);
    const std::string payload = head + cli::hex_bytes(data.data(), data.size());
    // The network keeps what its nodes report, before anyone hears of it: a
    // client that queries on the report reads the reported data. The pointer
    // is taken under the simulator's lock and used outside it (the network
    // has its own), as the request handler does.
    Network *network;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        network = network_;
    }
    if (network)
        network->store_report(addr, desc0, node_type, data);
    return send_message(msg_node_data, payload);
}

int GatewaySim::send_urgent()
{
    const std::vector<std::shared_ptr<Client>> targets = registered_clients();
    int sent = 0;
    for (auto &c : targets) {
        // The byte bypasses the output queue. The lock keeps stop() from closing the descriptor
        // during the send, and MSG_DONTWAIT keeps a client with a full socket buffer from blocking
        // the others; such a client is not counted.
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
        // Only shuts the connection down: the descriptor stays open and the client stays in
        // clients_, so connection_count() does not fall here.
        std::lock_guard<std::mutex> wl(c->write_mutex);
        if (c->fd >= 0 && shutdown(c->fd, SHUT_RDWR) == 0)
            ++closed;
    }
    changed_.notify_all();
    log("closed " + std::to_string(closed) + " connection(s)");
    return closed;
}

}  // namespace gateway_sim
