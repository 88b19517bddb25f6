// SPDX-License-Identifier: MIT
// The field codecs and record copies at the edges of their contracts: null
// pointers, empty and oversized sizes, records without descriptors.
#include "protocol_p.h"

#include <meshlink/meshlink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace meshlink;

namespace {

TEST(CodecEdges, HexEncodeRefusesWhatItCannotWrite)
{
    const unsigned char bytes[] = {0xAB, 0x01};
    char out[8];
    EXPECT_EQ(hex_encode(nullptr, sizeof out, bytes, 2), -1);
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(hex_encode(out, 0, bytes, 2), -1);
    EXPECT_EQ(out[0], 'z');  // nothing written into no room

    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(hex_encode(out, sizeof out, nullptr, 2), 0);  // no bytes: only the NUL
    EXPECT_EQ(out[0], '\0');
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(hex_encode(out, 4, bytes, 2), -1);  // "AB01" needs 5
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'z');
    EXPECT_EQ(hex_encode(out, 5, bytes, 2), 4);
    EXPECT_STREQ(out, "AB01");
}

TEST(CodecEdges, IdentAndPointsFromMissingText)
{
    unsigned char ident[8];
    std::memset(ident, 0x5A, sizeof ident);
    ident_decode(nullptr, ident);
    for (unsigned char b : ident)
        EXPECT_EQ(b, 0);

    EXPECT_EQ(points_decode(max_point_count + 1, "01:02:03"), nullptr);
    unsigned char *block = points_decode(2, nullptr);  // missing fields give 0
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(block[i], 0);
    std::free(block);
    block = points_decode(0, "01:02:03");  // an empty, zeroed block
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
    std::free(block);
}

TEST(CodecEdges, CopiesOfRecordsWithoutDescriptors)
{
    EXPECT_EQ(meshlink_node_dup(nullptr), nullptr);
    meshlink_node list[2] = {};
    EXPECT_EQ(meshlink_node_list_dup(nullptr, 2), nullptr);
    EXPECT_EQ(meshlink_node_list_dup(list, 0), nullptr);

    // A count without a block, and a block with no count: copies hold neither.
    uint8_t points[3] = {1, 9, 0};
    list[0].addr = 2;
    list[0].point_count = 3;
    list[0].points = nullptr;
    list[1].addr = 3;
    list[1].point_count = 0;
    list[1].points = points;
    meshlink_node *copy = meshlink_node_list_dup(list, 2);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(copy[i].addr, list[i].addr);
        EXPECT_EQ(copy[i].point_count, 0);
        EXPECT_EQ(copy[i].points, nullptr);
    }
    meshlink_delete_node_list(copy, 2);
}

}  // namespace
