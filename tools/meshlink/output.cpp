// SPDX-License-Identifier: MIT
#include "output.h"

#include "node_types.h"
#include "number.h"

#include <cstdio>

namespace meshlink_tool {

namespace {

// Each point takes three bytes, so point i starts at 3 * i and `points` must hold 3 * count bytes.
// The bytes 1, 6, 0 become "01:06:00".
std::string points_text(const unsigned char *points, int count, const char *sep)
{
    // The dash keeps the field from being empty, so a row still has all its columns.
    if (count <= 0 || !points)
        return "-";
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i)
            s += sep;
        s += hex_number(points[3 * i], 2) + ":" + hex_number(points[3 * i + 1], 2) + ":" +
             hex_number(points[3 * i + 2], 2);
    }
    return s;
}

// Same layout as points_text, but in decimal: the bytes 1, 241, 0 become [[1,241,0]]. A null
// pointer or a count of 0 gives [].
std::string points_json(const unsigned char *points, int count)
{
    std::string s = "[";
    for (int i = 0; points && i < count; ++i) {
        if (i)
            s += ",";
        s += "[" + std::to_string(points[3 * i]) + "," + std::to_string(points[3 * i + 1]) + "," +
             std::to_string(points[3 * i + 2]) + "]";
    }
    return s + "]";
}

// Code 9 gives "09(security)"; a code without a name gives the two digits alone.
std::string type_text(int code)
{
    const char *name = node_type_name(code);
    return hex_number(static_cast<unsigned>(code), 2) +
           (name ? std::string("(") + name + ")" : std::string());
}

// Returns two members without braces or outer commas, which the caller adds. The name needs no
// escaping, as the table holds only letters and hyphens.
std::string type_json(int code)
{
    const char *name = node_type_name(code);
    return "\"node_type\":" + std::to_string(code) +
           ",\"type_name\":" + (name ? std::string("\"") + name + "\"" : std::string("null"));
}

}  // namespace

// The column widths match node_line: 4 digits, 4 digits, then 16 for the eight ident bytes.
std::string node_header(Format f)
{
    return f == Format::text ? "ADDR AUX  IDENT            POINTS\n" : std::string();
}

// Ends without a newline, so that node_list can put commas between objects and run_node can end
// the line itself.
std::string node_line(Format f, const meshlink_node &n)
{
    // With null points the count is shown as 0, so that point_count agrees with the empty list.
    const int count = n.points ? n.point_count : 0;
    if (f == Format::json)
        return "{\"addr\":" + std::to_string(n.addr) + ",\"aux\":" + std::to_string(n.aux) +
               ",\"ident\":\"" + hex_bytes(n.ident, 8) +
               "\",\"point_count\":" + std::to_string(count) +
               ",\"points\":" + points_json(n.points, count) + "}";
    return hex_number(n.addr, 4) + " " + hex_number(n.aux, 4) + " " + hex_bytes(n.ident, 8) + " " +
           points_text(n.points, count, " ");
}

// JSON stays on one line however many nodes there are; text gets one row per node under the
// header.
std::string node_list(Format f, const meshlink_node *list, int count)
{
    if (f == Format::json) {
        std::string s = "[";
        for (int i = 0; i < count; ++i)
            s += (i ? "," : "") + node_line(f, list[i]);
        return s + "]\n";
    }
    std::string s = node_header(f);
    for (int i = 0; i < count; ++i)
        s += node_line(f, list[i]) + "\n";
    return s;
}

// A length below zero gives no bytes, as the cast to size_t would otherwise turn it into a huge
// count.
std::string data_line(Format f, const unsigned char *data, int len)
{
    const std::string bytes = hex_bytes(data, len > 0 ? static_cast<size_t>(len) : 0);
    if (f == Format::json)
        return "{\"len\":" + std::to_string(len) + ",\"data\":\"" + bytes + "\"}\n";
    return bytes + "\n";
}

// Text shows the numbers in hex, JSON in decimal: address 0x000A is "000A" in one and 10 in the
// other. A length of 0 leaves the data field empty but present.
std::string data_event(Format f, uint16_t addr, int desc0, int node_type, int desc2,
                       const unsigned char *data, int len)
{
    const std::string bytes = hex_bytes(data, len > 0 ? static_cast<size_t>(len) : 0);
    if (f == Format::json)
        return "{\"event\":\"data\",\"addr\":" + std::to_string(addr) +
               ",\"desc0\":" + std::to_string(desc0) + "," + type_json(node_type) +
               ",\"desc2\":" + std::to_string(desc2) + ",\"len\":" + std::to_string(len) +
               ",\"data\":\"" + bytes + "\"}\n";
    return "data addr=" + hex_number(addr, 4) +
           " desc0=" + hex_number(static_cast<unsigned>(desc0), 2) +
           " type=" + type_text(node_type) +
           " desc2=" + hex_number(static_cast<unsigned>(desc2), 2) + " data=" + bytes + "\n";
}

// Reads exactly eight bytes from `ident`, whatever the format.
std::string ident_event(Format f, uint16_t addr, uint16_t aux, const unsigned char *ident)
{
    if (f == Format::json)
        return "{\"event\":\"ident\",\"addr\":" + std::to_string(addr) +
               ",\"aux\":" + std::to_string(aux) + ",\"ident\":\"" + hex_bytes(ident, 8) + "\"}\n";
    return "ident addr=" + hex_number(addr, 4) + " aux=" + hex_number(aux, 4) +
           " ident=" + hex_bytes(ident, 8) + "\n";
}

// The comma separator keeps all points in one field without spaces, so the line still splits at
// blanks into key=value parts.
std::string points_event(Format f, uint16_t addr, int count, const unsigned char *points)
{
    if (f == Format::json)
        return "{\"event\":\"points\",\"addr\":" + std::to_string(addr) +
               ",\"point_count\":" + std::to_string(count) +
               ",\"points\":" + points_json(points, count) + "}\n";
    return "points addr=" + hex_number(addr, 4) + " count=" + std::to_string(count) +
           " points=" + points_text(points, count, ",") + "\n";
}

// The first word names the event and the rest are its fields, hence "addr addr=0005".
std::string addr_event(Format f, uint16_t addr)
{
    if (f == Format::json)
        return "{\"event\":\"addr\",\"addr\":" + std::to_string(addr) + "}\n";
    return "addr addr=" + hex_number(addr, 4) + "\n";
}

}  // namespace meshlink_tool
