// SPDX-License-Identifier: MIT
// libFuzzer target: one node description into a record, copied and released.
// Also holds the decoder's shortcuts to the general rules: the straight
// decoding of the usual form against field-by-field reading, and the
// descriptor decoding against the field codec.
#include "node_p.h"
#include "protocol_p.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool same(const meshlink_node &a, const meshlink_node &b)
{
    if (a.addr != b.addr || a.aux != b.aux || std::memcmp(a.ident, b.ident, 8) != 0 ||
        a.point_count != b.point_count || (a.points == nullptr) != (b.points == nullptr))
        return false;
    return !a.points ||
           std::memcmp(a.points, b.points, 3 * static_cast<size_t>(a.point_count)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    meshlink_node *n = meshlink::node_parse(text.c_str());
    if (!n)
        return 0;
    if (n->point_count > 0 && !n->points)
        std::abort();
    // Leading white space is skipped by the first field and never takes the
    // straight way: both must agree.
    meshlink_node *general = meshlink::node_parse((" " + text).c_str());
    if (!general || !same(*n, *general))
        std::abort();
    meshlink_node *copy = meshlink_node_dup(n);
    if (!copy || (n->point_count > 0 && !same(*n, *copy)))
        std::abort();
    meshlink_delete_node(n);
    meshlink_delete_node(general);
    meshlink_delete_node(copy);

    // Descriptor text (up to white space) with a count from the first byte.
    if (size > 0) {
        const int count = data[0];
        const char *rest = text.c_str() + 1;
        const size_t len = std::strlen(rest);
        unsigned char *fast = meshlink::decode_points(count, rest, len);
        const std::string word(rest, std::strcspn(rest, " \t\n\v\f\r"));
        unsigned char *slow = meshlink::points_decode(count, word.c_str());
        if (count > 0 &&
            (!fast || !slow || std::memcmp(fast, slow, 3 * static_cast<size_t>(count)) != 0))
            std::abort();
        std::free(fast);
        std::free(slow);
    }
    return 0;
}
