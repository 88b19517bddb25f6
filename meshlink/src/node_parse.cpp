// Decoding node descriptions and node lists.
//
// A node description is "%04X:%04X:%[^:]:%02X:%s" (addr, aux, ident text,
// point count, descriptor text), read field by field until the first field
// that does not match. The scanner works on a bounded piece of text and only
// what the field codecs need is copied, so no field overruns an area whatever
// its length.
#include "node_p.h"

#include "protocol_p.h"
#include "scan_p.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

meshlink_node *alloc_records(size_t n)
{
    return static_cast<meshlink_node *>(std::calloc(n, sizeof(meshlink_node)));
}

}  // namespace

namespace meshlink {

void node_decode(const char *text, size_t len, meshlink_node *node)
{
    unsigned addr = 0xFFFF, aux = 0xFFFF, count = 0;
    // The ident codec reads only the first 16 characters of the ident text.
    char ident_text[17] = "";
    std::string points_text;

    TextScanner s{text, text + len};
    unsigned v = 0;
    const char *field = nullptr;
    size_t n = 0;
    do {
        if (!s.hex(4, v))
            break;
        addr = v;
        if (!s.literal(':') || !s.hex(4, v))
            break;
        aux = v;
        if (!s.literal(':') || !s.up_to_colon(field, n))
            break;
        std::memcpy(ident_text, field, n < 16 ? n : 16);
        ident_text[n < 16 ? n : 16] = '\0';
        if (!s.literal(':') || !s.hex(2, v))
            break;
        count = v;
        if (!s.literal(':') || !s.word(field, n))
            break;
        points_text.assign(field, n);
    } while (false);

    std::memset(node, 0, sizeof *node);
    node->addr = static_cast<uint16_t>(addr);
    node->aux = static_cast<uint16_t>(aux);
    node->point_count = static_cast<int32_t>(count);
    ident_decode(ident_text, node->ident);
    node->points = node->point_count > 0 ? points_decode(node->point_count, points_text.c_str()) : nullptr;
}

meshlink_node *node_parse(const char *text)
{
    if (!text)
        return nullptr;
    meshlink_node *node = alloc_records(1);
    if (node)
        node_decode(text, std::strlen(text), node);
    return node;
}

int node_list_parse(const char *text, meshlink_node **list)
{
    *list = nullptr;
    if (!text)
        return -1;
    const char *p = text;
    auto next_line = [&p](const char *&start, size_t &n) {
        for (;;) {
            if (*p == '\0')
                return false;
            start = p;
            const char *nl = std::strchr(p, '\n');
            n = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
            p = nl ? nl + 1 : p + n;
            if (n > 0)
                return true;
        }
    };

    const char *line = nullptr;
    size_t n = 0;
    if (!next_line(line, n))
        return -1;
    // The count reads as strtol reads it (no leading digits reads as 0); a
    // count that no network can reach is refused before anything is allocated.
    const std::string count_text(line, n);
    const long long count = std::strtoll(count_text.c_str(), nullptr, 16);
    if (count > kMaxNodeCount)
        return -1;
    if (count <= 0)
        return count < INT32_MIN ? -1 : static_cast<int>(count);

    meshlink_node *nodes = alloc_records(static_cast<size_t>(count));
    if (!nodes)
        return -1;
    for (long long filled = 0; filled < count && next_line(line, n); ++filled)
        node_decode(line, n, &nodes[filled]);
    *list = nodes;
    return static_cast<int>(count);
}

}  // namespace meshlink
