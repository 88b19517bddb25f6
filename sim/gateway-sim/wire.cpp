// SPDX-License-Identifier: MIT
#include "wire.h"

#include "gateway_sim.h"

#include <cstdio>

namespace gateway_sim {

// Passes parsing and formatting of messages on to the meshlink protocol functions, and turns raw
// bytes into readable text for the log.
bool parse_message(const std::string &text, uint32_t &type, std::string &payload)
{
    meshlink::gw_message message;
    // On refusal the caller's type and payload are left untouched.
    if (!meshlink::gw_message_parse(text, message))
        return false;
    type = message.type;
    payload = std::move(message.payload);
    return true;
}

std::string wire_message(uint32_t type, const std::string &payload)
{
    return meshlink::gw_message_format(type, payload);
}

// Printable form of bytes for the log: NUL as \0, other controls as \xHH.
std::string printable(const std::string &bytes)
{
    std::string out;
    // Unsigned, so that byte 0xFF prints as \xFF and not as a sign-extended number.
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

}  // namespace gateway_sim
