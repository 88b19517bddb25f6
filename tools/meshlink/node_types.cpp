// SPDX-License-Identifier: MIT
#include "node_types.h"

#include "number.h"

#include <cstdio>

namespace meshlink_tool {

namespace {

struct TypeName {
    int code;
    const char *name;
};

const TypeName kTypes[] = {
    {0x01, "temperature"}, {0x02, "humidity"}, {0x03, "light"},     {0x04, "rain"},
    {0x05, "distance"},    {0x06, "gas"},      {0x07, "smoke"},     {0x08, "flame"},
    {0x09, "security"},    {0x0A, "voice"},    {0x0B, "control-b"}, {0x0C, "control-a"},
    {0x0D, "remote"},      {0x0E, "ic-card"},  {0xF0, "router"},    {0xF1, "coordinator"},
};

}  // namespace

const char *node_type_name(int code)
{
    for (const TypeName &t : kTypes)
        if (t.code == code)
            return t.name;
    return nullptr;
}

bool parse_node_type(const std::string &text, int &code)
{
    for (const TypeName &t : kTypes)
        if (text == t.name) {
            code = t.code;
            return true;
        }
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
        char line[48];
        std::snprintf(line, sizeof line, "  %02X %s\n", t.code, t.name);
        s += line;
    }
    return s;
}

}  // namespace meshlink_tool
