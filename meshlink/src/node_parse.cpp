// SPDX-License-Identifier: MIT
// Decoding node descriptions and node lists.
//
// A node description is "%04X:%04X:%[^:]:%02X:%s" (addr, aux, ident text,
// point count, descriptor text), read field by field until the first field
// that does not match. The scanner works on a bounded piece of text and only
// what the field codecs need is copied, so no field overruns an area whatever
// its length. The form gateways write (fixed-width hex fields, descriptor
// fields of two digits) is decoded straight, with the same results; the fuzz
// target holds the two ways against each other.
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

// The byte of two hex digits at `p`; a character that is not a hex digit
// makes `bad` negative. The callers test `bad` once, after a whole run.
unsigned hex_byte(const char *p, int &bad)
{
    const int hi = meshlink::hex_digit_value(p[0]);
    const int lo = meshlink::hex_digit_value(p[1]);
    bad |= hi | lo;
    return static_cast<unsigned>(hi * 16 + lo) & 0xFFu;
}

// Descriptor fields of one or two hex digits, the form gateways write, into a
// block of 3 * count bytes, the fields that do not come zeroed; the text ends
// at `end` or at white space. False, with the block part-filled, at the first
// field of another form.
bool decode_plain_points(const char *p, const char *end, int count, unsigned char *block)
{
    const size_t want = 3 * static_cast<size_t>(count);
    // The whole run as gateways write it: `want` fields of two digits joined
    // by ':', then the end, a ':' or white space. One test at the end.
    if (static_cast<size_t>(end - p) >= 3 * want - 1) {
        int bad = 0;
        for (size_t i = 0; i < want; ++i) {
            const char *f = p + 3 * i;
            block[i] = static_cast<unsigned char>(hex_byte(f, bad));
            bad |= i + 1 < want && f[2] != ':' ? -1 : 0;
        }
        const char *after = p + 3 * want - 1;
        if (bad >= 0 && (after == end || *after == ':' || meshlink::is_space_char(*after)))
            return true;
    }
    // Any other run of such fields, one field at a time.
    size_t filled = 0;
    auto field_end = [end](const char *q) {
        return q >= end || *q == ':' || meshlink::is_space_char(*q);
    };
    while (filled < want && p < end && !meshlink::is_space_char(*p)) {
        if (*p == ':') {  // empty fields are skipped
            ++p;
            continue;
        }
        int v = meshlink::hex_digit_value(*p++);
        if (v < 0)
            return false;
        if (!field_end(p)) {
            const int lo = meshlink::hex_digit_value(*p++);
            if (lo < 0)
                return false;
            v = v * 16 + lo;
        }
        if (!field_end(p))
            return false;
        block[filled++] = static_cast<unsigned char>(v);
    }
    // Only the tail is zeroed: a fill of the whole new block would let the
    // compiler turn its malloc into calloc, which skips the allocator's
    // per-thread cache.
    std::memset(block + filled, 0, want - filled);
    return true;
}

// The head of a description as gateways write it, "AAAA:XXXX:" + 16 ident
// digits + ":NN": fixed widths, hex digits only, decoded straight into the
// record. False, with the record zeroed again, for any other form, which
// takes the general way.
constexpr size_t kPlainHead = 29;

bool decode_plain_head(const char *t, size_t len, meshlink_node *node)
{
    if (len < kPlainHead || t[4] != ':' || t[9] != ':' || t[26] != ':')
        return false;
    // One test at the end, no branch per digit, and each byte stored where it
    // belongs.
    int bad = 0;
    node->addr = static_cast<uint16_t>(hex_byte(t, bad) << 8 | hex_byte(t + 2, bad));
    node->aux = static_cast<uint16_t>(hex_byte(t + 5, bad) << 8 | hex_byte(t + 7, bad));
    for (size_t i = 0; i < 8; ++i)
        node->ident[i] = static_cast<uint8_t>(hex_byte(t + 10 + 2 * i, bad));
    node->point_count = static_cast<int32_t>(hex_byte(t + 27, bad));
    if (bad >= 0)
        return true;
    std::memset(node, 0, sizeof *node);
    return false;
}

// The head read field by field as "%04X:%04X:%[^:]:%02X:" reads it; fields
// after the first that does not match keep their presets (addr and aux
// 0xFFFF, ident zeros, point count 0). True when the descriptor text follows.
bool decode_head(meshlink::TextScanner &s, meshlink_node *node)
{
    unsigned v = 0;
    const char *field = nullptr;
    size_t n = 0;
    node->addr = 0xFFFF;
    node->aux = 0xFFFF;
    if (!s.hex(4, v))
        return false;
    node->addr = static_cast<uint16_t>(v);
    if (!s.literal(':') || !s.hex(4, v))
        return false;
    node->aux = static_cast<uint16_t>(v);
    if (!s.literal(':') || !s.up_to_colon(field, n))
        return false;
    // The ident codec reads only the first 16 characters of the ident text.
    char ident_text[17];
    std::memcpy(ident_text, field, n < 16 ? n : 16);
    ident_text[n < 16 ? n : 16] = '\0';
    meshlink::ident_decode(ident_text, node->ident);
    if (!s.literal(':') || !s.hex(2, v))
        return false;
    node->point_count = static_cast<int32_t>(v);
    return s.literal(':');
}

}  // namespace

namespace meshlink {

unsigned char *decode_points(int count, const char *text, size_t len)
{
    if (count <= 0 || count > max_point_count)
        return nullptr;
    const size_t size = 3 * static_cast<size_t>(count);
    auto *block = static_cast<unsigned char *>(std::malloc(size));
    if (!block || decode_plain_points(text, text + len, count, block))
        return block;
    std::free(block);
    size_t word = 0;
    while (word < len && !is_space_char(text[word]))
        ++word;
    return points_decode(count, std::string(text, word).c_str());
}

void node_decode(const char *text, size_t len, meshlink_node *node)
{
    std::memset(node, 0, sizeof *node);
    TextScanner s{text, text + len};
    bool points_follow = false;
    if (decode_plain_head(text, len, node)) {
        s.p += kPlainHead;
        points_follow = s.literal(':');
    } else {
        points_follow = decode_head(s, node);
    }
    // The descriptor text: after leading white space, up to the next.
    size_t points_len = 0;
    const char *points_text = "";
    if (points_follow) {
        s.skip_space();
        points_text = s.p;
        points_len = static_cast<size_t>(s.end - s.p);
    }
    node->points = decode_points(node->point_count, points_text, points_len);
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
    const char *const end = text + std::strlen(text);
    auto next_line = [&p, end](const char *&start, size_t &n) {
        while (p < end) {
            start = p;
            const auto *nl =
                static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            n = static_cast<size_t>((nl ? nl : end) - p);
            p = nl ? nl + 1 : end;
            if (n > 0)
                return true;
        }
        return false;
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

    // Each decoded record is written whole; only the records no line came
    // for are zeroed.
    auto *nodes = static_cast<meshlink_node *>(
        std::malloc(sizeof(meshlink_node) * static_cast<size_t>(count)));
    if (!nodes)
        return -1;
    long long filled = 0;
    for (; filled < count && next_line(line, n); ++filled)
        node_decode(line, n, &nodes[filled]);
    std::memset(nodes + filled, 0, sizeof(meshlink_node) * static_cast<size_t>(count - filled));
    *list = nodes;
    return static_cast<int>(count);
}

}  // namespace meshlink
