// SPDX-License-Identifier: MIT
// Message text: parsing, the wire form, and the allocating formatter.
#include "protocol_p.h"
#include "scan_p.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace meshlink {

bool gw_message_parse_view(std::string_view text, uint32_t &type, std::string_view &payload)
{
    if (text.size() < 3 || text.compare(0, 3, "$WC") != 0)
        return false;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    // The usual form, two hex digits and ':' right after "$WC:".
    if (colon == 3 && text.size() >= 7 && text[6] == ':') {
        const int hi = hex_digit_value(text[4]), lo = hex_digit_value(text[5]);
        if (hi >= 0 && lo >= 0) {
            type = static_cast<uint32_t>(hi * 16 + lo);
            payload = text.substr(7);
            return true;
        }
    }
    // Otherwise the type is read the way strtoul(.., 16) reads it and must be
    // followed by ':', so it is all of the text up to the next ':', which the
    // copy ends with a NUL for strtoul to stop at.
    const size_t next = text.find(':', colon + 1);
    if (next == std::string_view::npos)
        return false;
    const std::string type_text(text.substr(colon + 1, next - colon - 1));
    char *end = nullptr;
    const unsigned long value = std::strtoul(type_text.c_str(), &end, 16);
    if (end != type_text.c_str() + type_text.size())
        return false;
    type = static_cast<uint32_t>(value);
    payload = text.substr(next + 1);
    return true;
}

bool gw_message_parse(std::string_view text, gw_message &out)
{
    uint32_t type = 0;
    std::string_view payload;
    if (!gw_message_parse_view(text, type, payload))
        return false;
    out.type = type;
    out.payload.assign(payload);
    return true;
}

std::string gw_message_format(uint32_t type, std::string_view payload)
{
    char head[16];
    const int n = std::snprintf(head, sizeof head, "$WC:%02X:", static_cast<unsigned>(type));
    std::string wire;
    wire.reserve(static_cast<size_t>(n) + payload.size() + 1);
    wire.append(head, static_cast<size_t>(n));
    wire.append(payload);
    wire.push_back('\0');
    return wire;
}

char *vformat_alloc(const char *fmt, va_list args)
{
    if (!fmt)
        return nullptr;
    size_t size = 1024;
    char *buf = static_cast<char *>(std::malloc(size));
    if (!buf)
        return nullptr;
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int r = std::vsnprintf(buf, size, fmt, copy);
        va_end(copy);
        if (r >= 0 && static_cast<size_t>(r) < size)
            return buf;
        size = r >= 0 ? static_cast<size_t>(r) + 1 : size * 2;
        char *bigger = static_cast<char *>(std::realloc(buf, size));
        if (!bigger) {
            std::free(buf);
            return nullptr;
        }
        buf = bigger;
    }
}

char *format_alloc(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *s = vformat_alloc(fmt, args);
    va_end(args);
    return s;
}

}  // namespace meshlink
