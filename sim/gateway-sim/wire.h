// SPDX-License-Identifier: MIT
// The simulator's wire vocabulary: the gateway protocol's message codes and
// framing, taken from the library's protocol so that each is written once.
// Private to the simulator's sources.
#pragma once

#include "protocol_p.h"

#include <cstdint>
#include <string>

namespace gateway_sim {

using meshlink::MessageDecoder;
using meshlink::msg_get_all_node;
using meshlink::msg_get_node;
using meshlink::msg_get_node_data;
using meshlink::msg_node;
using meshlink::msg_node_addr;
using meshlink::msg_node_data;
using meshlink::msg_node_ident;
using meshlink::msg_node_list;
using meshlink::msg_node_points;
using meshlink::msg_register;
using meshlink::msg_send_node;
using meshlink::msg_status;
using meshlink::msg_unregister;

// Message text (without its NUL) as the gateway reads it: "$WC", up to the
// first ':', a hex type, ':', the payload. False for text that is no message.
bool parse_message(const std::string &text, uint32_t &type, std::string &payload);

// Printable form of bytes for the log: NUL as \0, other controls as \xHH.
std::string printable(const std::string &bytes);

}  // namespace gateway_sim
