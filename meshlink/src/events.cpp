// SPDX-License-Identifier: MIT
// Decoding the payloads of the daemon's event messages.
#include "protocol_p.h"
#include "scan_p.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace meshlink {

// The field_area - 1 width of the text conversions below.
static_assert(field_area == 1024, "update the %1023s widths");

void decode_ident_event(std::string_view payload, ident_event &out)
{
    unsigned addr = 0, aux = 0;
    char text[field_area] = "";
    std::sscanf(std::string(payload).c_str(), "%4X:%4X:%1023s", &addr, &aux, text);
    out.addr = static_cast<uint16_t>(addr);
    out.aux = static_cast<uint16_t>(aux);
    ident_decode(text, out.ident);
}

void decode_points_event(std::string_view payload, points_event &out)
{
    unsigned addr = 0, count = 0;
    char text[field_area] = "";
    std::sscanf(std::string(payload).c_str(), "%4X:%2X:%1023s", &addr, &count, text);
    out.addr = static_cast<uint16_t>(addr);
    out.point_count = static_cast<int>(count);
    out.points = points_decode(out.point_count, text);
}

namespace {

// Reads `digits` hex digits followed by ':' at p; false when they are not
// exactly that.
bool fixed_hex(const char *p, int digits, unsigned &value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = hex_digit_value(p[i]);
        if (d < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return p[digits] == ':';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The report as the daemon writes it, "AAAA:BB:CC:DD:data", read without
// sscanf; false for anything else, which sscanf then reads.
bool data_event_canonical(std::string_view payload, unsigned &addr, unsigned &d0, unsigned &type,
                          unsigned &d2, std::string &data)
{
    const char *p = payload.data();
    if (payload.size() < 14 || !fixed_hex(p, 4, addr) || !fixed_hex(p + 5, 2, d0) ||
        !fixed_hex(p + 8, 2, type) || !fixed_hex(p + 11, 2, d2) ||
        (payload.size() > 14 && is_space(p[14])))
        return false;
    size_t n = 0;
    while (14 + n < payload.size() && payload[14 + n] != '\0' && !is_space(payload[14 + n]))
        ++n;
    std::memcpy(&data[0], p + 14, n);
    return true;
}

}  // namespace

void decode_data_event(std::string_view payload, data_event &out)
{
    unsigned addr = 0, d0 = 0, type = 0, d2 = 0;
    // The data text is read into a zero-filled area as long as the payload
    // (at least one byte), then decoded in place.
    out.data.assign(payload.size() + 1, '\0');
    if (!data_event_canonical(payload, addr, d0, type, d2, out.data))
        std::sscanf(std::string(payload).c_str(), "%4X:%2X:%2X:%2X:%s", &addr, &d0, &type, &d2,
                    &out.data[0]);
    out.addr = static_cast<uint16_t>(addr);
    out.desc0 = static_cast<int>(d0 & 0xFF);
    out.node_type = static_cast<int>(type & 0xFF);
    out.desc2 = static_cast<int>(d2 & 0xFF);
    out.len = hex_decode(&out.data[0]);
}

uint16_t decode_addr_event(std::string_view payload)
{
    unsigned addr = 0;
    std::sscanf(std::string(payload).c_str(), "%4X", &addr);
    return static_cast<uint16_t>(addr);
}

}  // namespace meshlink
