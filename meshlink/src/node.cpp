// SPDX-License-Identifier: MIT
// Copying and releasing node records and arrays.
#include "meshlink/meshlink.h"

#include <cstdlib>
#include <cstring>

namespace {

// Gives `copy` its own descriptor block, or none when the source has none.
void dup_points(meshlink_node *copy)
{
    // The record arrives as a plain copy, so points still refers to the source's block. It is
    // cleared before any return so that releasing the copy cannot free memory the source owns.
    const uint8_t *source = copy->points;
    copy->points = nullptr;
    if (!source || copy->point_count <= 0) {
        copy->point_count = 0;
        return;
    }
    const size_t size = 3 * static_cast<size_t>(copy->point_count);
    // If this fails, the count drops to 0 to match the null pointer, and the caller still gets a
    // record, only without descriptors.
    copy->points = static_cast<uint8_t *>(std::malloc(size));
    if (copy->points)
        std::memcpy(copy->points, source, size);
    else
        copy->point_count = 0;
}

}  // namespace

extern "C" {

MESHLINK_API meshlink_node *meshlink_node_dup(const meshlink_node *node)
{
    if (!node)
        return nullptr;
    auto *copy = static_cast<meshlink_node *>(std::malloc(sizeof(meshlink_node)));
    if (!copy)
        return nullptr;
    *copy = *node;
    dup_points(copy);
    return copy;
}

MESHLINK_API meshlink_node *meshlink_node_list_dup(const meshlink_node *list, int count)
{
    if (!list || count <= 0)
        return nullptr;
    auto *copy = static_cast<meshlink_node *>(
        std::malloc(sizeof(meshlink_node) * static_cast<size_t>(count)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, list, sizeof *copy * static_cast<size_t>(count));
    // After the memcpy both arrays share descriptor blocks; this gives each copied record its own.
    for (int i = 0; i < count; ++i)
        dup_points(&copy[i]);
    return copy;
}

MESHLINK_API void meshlink_delete_node(meshlink_node *node)
{
    if (!node)
        return;
    std::free(node->points);
    std::free(node);
}

// The records lie inside one allocation, so meshlink_delete_node cannot be used on an element: it
// would free a pointer into the array. A count below the real one leaks the remaining blocks.
MESHLINK_API void meshlink_delete_node_list(meshlink_node *list, int count)
{
    if (!list)
        return;
    for (int i = 0; i < count; ++i)
        std::free(list[i].points);
    std::free(list);
}

}  // extern "C"
