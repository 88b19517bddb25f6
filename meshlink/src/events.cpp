// Decoding the payloads of the daemon's event messages.
#include "protocol_p.h"

#include <cstdio>
#include <cstdlib>

namespace meshlink {

// The field_area - 1 width of the text conversions below.
static_assert(field_area == 1024, "update the %1023s widths");

void decode_ident_event(const std::string &payload, ident_event &out)
{
    unsigned addr = 0, aux = 0;
    char text[field_area] = "";
    std::sscanf(payload.c_str(), "%4X:%4X:%1023s", &addr, &aux, text);
    out.addr = static_cast<uint16_t>(addr);
    out.aux = static_cast<uint16_t>(aux);
    ident_decode(text, out.ident);
}

void decode_points_event(const std::string &payload, points_event &out)
{
    unsigned addr = 0, count = 0;
    char text[field_area] = "";
    std::sscanf(payload.c_str(), "%4X:%2X:%1023s", &addr, &count, text);
    out.addr = static_cast<uint16_t>(addr);
    out.point_count = static_cast<int>(count);
    out.points = points_decode(out.point_count, text);
}

void decode_data_event(const std::string &payload, data_event &out)
{
    unsigned addr = 0, d0 = 0, type = 0, d2 = 0;
    // The data text is read into a zero-filled area as long as the payload
    // (at least one byte), then decoded in place.
    out.data.assign(payload.size() + 1, '\0');
    std::sscanf(payload.c_str(), "%4X:%2X:%2X:%2X:%s", &addr, &d0, &type, &d2, &out.data[0]);
    out.addr = static_cast<uint16_t>(addr);
    out.desc0 = static_cast<int>(d0 & 0xFF);
    out.node_type = static_cast<int>(type & 0xFF);
    out.desc2 = static_cast<int>(d2 & 0xFF);
    out.len = hex_decode(&out.data[0]);
}

uint16_t decode_addr_event(const std::string &payload)
{
    unsigned addr = 0;
    std::sscanf(payload.c_str(), "%4X", &addr);
    return static_cast<uint16_t>(addr);
}

}  // namespace meshlink
