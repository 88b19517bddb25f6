// SPDX-License-Identifier: MIT
// English names of the node type codes, for the tool's output and options.
#pragma once

#include <string>

namespace meshlink_tool {

// "gas" for 6, "security" for 9, ...; null for a code without a name.
const char *node_type_name(int code);

// A code from a name ("gas") or a hex number ("06", "0x6"). False when the
// text is neither.
bool parse_node_type(const std::string &text, int &code);

// One line per known code: "  06 gas", for help texts.
std::string node_type_table();

}  // namespace meshlink_tool
