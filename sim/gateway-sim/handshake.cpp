// SPDX-License-Identifier: MIT
// How the simulator answers a registration, and its misbehaviours there.
#include "client_p.h"

#include <cstdio>
#include <sys/socket.h>

namespace gateway_sim {

namespace {

struct HandshakeName {
    Handshake mode;
    const char *name;
};
constexpr HandshakeName kHandshakeNames[] = {
    {Handshake::normal, "normal"},         {Handshake::silent, "silent"},
    {Handshake::wrong_type, "wrong-type"}, {Handshake::close, "close"},
    {Handshake::malformed, "malformed"},   {Handshake::partial, "partial"},
};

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

void GatewaySim::answer_register(Client &c)
{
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
            queued = queue_output(c, wire_message(msg_status, code) + register_trailer_);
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
        write_client(c, wire_message(msg_node_data, "0001:01:09:00:01"));
        break;
    case Handshake::close: {
        std::lock_guard<std::mutex> wl(c.write_mutex);
        if (c.fd >= 0)
            shutdown(c.fd, SHUT_RDWR);
    } break;
    case Handshake::malformed:
        write_client(c, std::string("$WD:80:00", 10));
        break;
    case Handshake::partial:
        write_client(c, "$WC:80");
        break;
    }
}

}  // namespace gateway_sim
