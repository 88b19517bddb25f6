// libFuzzer target: a node list payload into an array, copied and released.
#include "node_p.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    meshlink_node *list = nullptr;
    const int n = meshlink::node_list_parse(text.c_str(), &list);
    // A count beyond the largest network is refused, and only a positive
    // count comes with an array.
    if (n > meshlink::kMaxNodeCount || (n > 0) != (list != nullptr))
        std::abort();
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        if (list[i].points)
            for (int32_t j = 0; j < 3 * list[i].point_count; ++j)
                sum += list[i].points[j];
    meshlink_node *copy = meshlink_node_list_dup(list, n);
    meshlink_delete_node_list(list, n);
    meshlink_delete_node_list(copy, n);
    volatile unsigned sink = sum;  // keeps the reads
    (void)sink;
    return 0;
}
