// SPDX-License-Identifier: MIT
#include "node_types.h"

#include "number.h"

#include "meshlink/meshlink.h"

#include <cstdio>

namespace meshlink_tool {

namespace {

// The order of the table below is also the order of the lines in node_type_table.
struct TypeName {
    int code;
    const char *name;
};

// The names the tool prints and takes; "security" is the gateway's own word for the presence
// sensor's node.
const TypeName kTypes[] = {
    {MESHLINK_NODE_TEMPERATURE, "temperature"},
    {MESHLINK_NODE_HUMIDITY, "humidity"},
    {MESHLINK_NODE_LIGHT, "light"},
    {MESHLINK_NODE_RAIN, "rain"},
    {MESHLINK_NODE_DISTANCE, "distance"},
    {MESHLINK_NODE_GAS, "gas"},
    {MESHLINK_NODE_SMOKE, "smoke"},
    {MESHLINK_NODE_FLAME, "flame"},
    {MESHLINK_NODE_PRESENCE, "security"},
    {MESHLINK_NODE_VOICE, "voice"},
    {MESHLINK_NODE_CONTROL_B, "control-b"},
    {MESHLINK_NODE_CONTROL_A, "control-a"},
    {MESHLINK_NODE_REMOTE, "remote"},
    {MESHLINK_NODE_IC_CARD, "ic-card"},
    {MESHLINK_NODE_ROUTER, "router"},
    {MESHLINK_NODE_COORDINATOR, "coordinator"},
};

}  // namespace

// Scans the table and returns a string literal, so the caller neither frees it nor has to copy it.
const char *node_type_name(int code)
{
    for (const TypeName &t : kTypes)
        if (t.code == code)
            return t.name;
    return nullptr;
}

// Names are compared first, exactly and with case; other text is read as hex. `code` is written
// only on success.
bool parse_node_type(const std::string &text, int &code)
{
    for (const TypeName &t : kTypes)
        if (text == t.name) {
            code = t.code;
            return true;
        }
    // The number need not be in the table: any value up to FF is accepted, and only its name will
    // be missing.
    unsigned long v = 0;
    if (!parse_hex(text, 0xFF, v))
        return false;
    code = static_cast<int>(v);
    return true;
}

std::string node_type_table()
{
    std::string s;
    for (const TypeName &t : kTypes) {
        // The longest names have 11 letters, which makes 17 characters with a two-digit code. A
        // line over 47 would be cut and lose its newline.
        char line[48];
        std::snprintf(line, sizeof line, "  %02X %s\n", t.code, t.name);
        s += line;
    }
    return s;
}

}  // namespace meshlink_tool
