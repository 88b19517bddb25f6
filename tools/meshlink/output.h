// SPDX-License-Identifier: MIT
// What the tool prints: plain text for people, one JSON value per line with
// --json for scripts.
#pragma once

#include "meshlink/meshlink.h"

#include <string>

namespace meshlink_tool {

enum class Format {
    text,
    json
};

// The header line of the node table (text only; empty for JSON).
std::string node_header(Format f);
// One node: a table row, or a JSON object.
std::string node_line(Format f, const meshlink_node &n);
// A node list: header and rows, or one JSON array.
std::string node_list(Format f, const meshlink_node *list, int count);
// The data bytes of a point: hex text, or {"len":N,"data":"HEX"}.
std::string data_line(Format f, const unsigned char *data, int len);

// Events of a registration, one line each.
std::string data_event(Format f, uint16_t addr, int desc0, int node_type, int desc2,
                       const unsigned char *data, int len);
std::string ident_event(Format f, uint16_t addr, uint16_t aux, const unsigned char *ident);
std::string points_event(Format f, uint16_t addr, int count, const unsigned char *points);
std::string addr_event(Format f, uint16_t addr);

}  // namespace meshlink_tool
