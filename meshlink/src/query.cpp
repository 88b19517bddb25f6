// SPDX-License-Identifier: MIT
// Query and control calls: each opens its own request connection, sends one
// request, reads one reply and closes the connection. They share no state
// with each other or with registrations, so any thread may call them at any
// time.
#include "meshlink/meshlink.h"
#include "node_p.h"
#include "scan_p.h"
#include "transport_p.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace meshlink {
namespace {

// Selectors go out as "%02X" of their value: two digits for 0..255, more for
// larger values, a negative value in its 32-bit two's-complement form.
std::string selector(const char *kind, int first, int second)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s:%02X-%02X", kind, static_cast<unsigned>(first),
                  static_cast<unsigned>(second));
    return buf;
}

std::string addr_selector(uint16_t addr, int point)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "addr:%04X-%02X", static_cast<unsigned>(addr),
                  static_cast<unsigned>(point));
    return buf;
}

// The common course of every call: connect, send the request, receive one
// reply within the time-out, close. True with the reply only when it is of
// the awaited type.
bool request(const char *host, uint32_t type, std::string payload, uint32_t awaited,
             gw_message &reply)
{
    if (!host)
        return false;
    gw_conn conn;
    conn.fd = gw_connect(host, gateway_port, connect_timeout_ms);
    if (conn.fd < 0)
        return false;
    gw_message req;
    req.type = type;
    req.payload = std::move(payload);
    bool ok = gw_message_send(conn.fd, &req) > 0 &&
              gw_receive(conn, reply, reply_timeout_ms) == gw_ok && reply.type == awaited;
    gw_close(conn);
    return ok;
}

meshlink_node *get_node(const char *host, std::string payload)
{
    gw_message reply;
    if (!request(host, msg_get_node, std::move(payload), msg_node, reply))
        return nullptr;
    return node_parse(reply.payload.c_str());
}

int send_node(const char *host, std::string target, const unsigned char *data, int len)
{
    // The data travel as hex text in a field_area-byte area: longer data
    // are refused before anything goes out.
    if (len > max_send_data || (len > 0 && !data))
        return -1;
    char hex[field_area];
    if (hex_encode(hex, sizeof hex, data, len) < 0)
        return -1;
    gw_message reply;
    return request(host, msg_send_node, target + ":" + hex, msg_status, reply) ? 0 : -1;
}

int get_node_data(const char *host, std::string payload, unsigned char **out)
{
    if (out)
        *out = nullptr;
    gw_message reply;
    if (!request(host, msg_get_node_data, std::move(payload), msg_node_data, reply))
        return -1;
    const std::string &text = reply.payload;
    if (text.empty())
        return -1;

    // "%04X:%02X:%02X:%02X:%s": all five fields must match. The data text
    // fits the buffer with its NUL, as it is shorter than the payload.
    TextScanner s{text.data(), text.data() + text.size()};
    unsigned field = 0;
    const char *data_text = nullptr;
    size_t n = 0;
    if (!(s.hex(4, field) && s.literal(':') && s.hex(2, field) && s.literal(':') &&
          s.hex(2, field) && s.literal(':') && s.hex(2, field) && s.literal(':') &&
          s.word(data_text, n)))
        return -1;
    auto *buf = static_cast<unsigned char *>(std::calloc(text.size(), 1));
    if (!buf)
        return -1;
    std::memcpy(buf, data_text, n);
    const int count = hex_decode(reinterpret_cast<char *>(buf));
    if (out)
        *out = buf;
    else
        std::free(buf);
    return count;
}

}  // namespace
}  // namespace meshlink

using namespace meshlink;

extern "C" {

MESHLINK_API meshlink_node *meshlink_getNode_byAddr(const char *host, uint16_t addr)
{
    char payload[16];
    std::snprintf(payload, sizeof payload, "addr:%04X", static_cast<unsigned>(addr));
    return get_node(host, payload);
}

MESHLINK_API meshlink_node *meshlink_getNode_byType(const char *host, int type, int sel)
{
    return get_node(host, selector("type", type, sel));
}

MESHLINK_API int meshlink_getAllNode(const char *host, meshlink_node **list)
{
    if (!list)
        return -1;
    gw_message reply;
    if (!request(host, msg_get_all_node, std::string(), msg_node_list, reply))
        return -1;
    return node_list_parse(reply.payload.c_str(), list);
}

MESHLINK_API int meshlink_sendNode_byPoint(const char *host, uint16_t addr, int point,
                                           const unsigned char *data, int len)
{
    return send_node(host, addr_selector(addr, point), data, len);
}

MESHLINK_API int meshlink_sendNode_byType(const char *host, int type, int sel,
                                          const unsigned char *data, int len)
{
    return send_node(host, selector("type", type, sel), data, len);
}

MESHLINK_API int meshlink_getNodeData_byPoint(const char *host, uint16_t addr, int point,
                                              unsigned char **out)
{
    return get_node_data(host, addr_selector(addr, point), out);
}

MESHLINK_API int meshlink_getNodeData_byType(const char *host, int type, int sel,
                                             unsigned char **out)
{
    return get_node_data(host, selector("type", type, sel), out);
}

}  // extern "C"
