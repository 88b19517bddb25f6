// libFuzzer target: one node description into a record, copied and released.
#include "node_p.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    meshlink_node *n = meshlink::node_parse(text.c_str());
    if (!n)
        return 0;
    // Every descriptor byte the record claims must be readable.
    unsigned sum = 0;
    if (n->points)
        for (int32_t i = 0; i < 3 * n->point_count; ++i)
            sum += n->points[i];
    if (n->point_count > 0 && !n->points)
        std::abort();
    meshlink_node *copy = meshlink_node_dup(n);
    meshlink_delete_node(n);
    meshlink_delete_node(copy);
    volatile unsigned sink = sum;  // keeps the reads
    (void)sink;
    return 0;
}
