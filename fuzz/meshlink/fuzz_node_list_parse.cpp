// SPDX-License-Identifier: MIT
// libFuzzer target: a node list payload into an array, copied and released.
//
// A list's first line is its count, and the parser allocates that many
// records whatever follows: a count of thousands made every input cost
// megabytes of allocation, copy and release. The records past the lines
// given are zeroed the same way for any count, so counts above
// kFuzzedCount are left out, except those beyond the largest network
// (refused before anything is allocated).
#include "node_p.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long long kFuzzedCount = 256;

// The count as the parser reads it: its first non-empty line, base 16.
long long list_count(const std::string &text)
{
    const size_t start = text.find_first_not_of('\n');
    if (start == std::string::npos)
        return 0;
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    return std::strtoll(line.c_str(), nullptr, 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parser reads a C string: the text ends at the first NUL.
    static std::string text;
    text.assign(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));
    const long long count = list_count(text);
    if (count > kFuzzedCount && count <= meshlink::kMaxNodeCount)
        return -1;  // not worth keeping in the corpus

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
