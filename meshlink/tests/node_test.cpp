// SPDX-License-Identifier: MIT
// Node description and node list decoding; copying and releasing records.
#include "node_p.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace meshlink;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how node text becomes records, one at a time through node_parse and as counted lists
// through node_list_parse, and how records are copied and released. A table of texts and expected
// fields fixes the single decoder's behaviour; one list test then uses that decoder as its
// reference. NodePtr and ListResult own what the parsers return, so a test that stops early still
// releases it, while the last test releases its arrays by hand.
struct NodeDeleter {
    void operator()(meshlink_node *n) const { meshlink_delete_node(n); }
};
using NodePtr = std::unique_ptr<meshlink_node, NodeDeleter>;

Bytes ident_of(const meshlink_node &n)
{
    return Bytes(n.ident, n.ident + 8);
}

// A descriptor takes 3 bytes, so a count of 2 reads 6. The guard keeps a negative count or a null
// block away from the pointer arithmetic and gives an empty vector.
Bytes points_of(const meshlink_node &n)
{
    if (n.point_count <= 0 || !n.points)
        return {};
    return Bytes(n.points, n.points + 3 * n.point_count);
}

// The expected points hold 3 bytes for each announced descriptor, including the zeros for fields
// the text lacks; they are empty when point_count is 0 or negative.
struct ParseCase {
    const char *name;
    std::string text;
    uint16_t addr;
    uint16_t aux;
    Bytes ident;
    int32_t point_count;
    Bytes points;
};

const Bytes kZeroIdent(8, 0);
const Bytes kIdent{1, 2, 3, 4, 5, 6, 7, 8};

std::vector<ParseCase> parse_cases()
{
    // FF announces 255 descriptors. Each pass adds 8 characters, such as ":7:AB:CD", so the
    // descriptor text reaches 255 * 8 = 2040 characters, well past the 1023 in the case's name.
    std::string many_points = "0001:0000:0102030405060708:FF";
    Bytes many;
    for (int i = 0; i < 255; ++i) {
        many_points += ":" + std::to_string(i % 10) + ":AB:CD";
        many.insert(many.end(), {static_cast<uint8_t>(i % 10), 0xAB, 0xCD});
    }
    // A missing address or aux reads as 0xFFFF, a missing ident as zeros and a missing count as 0.
    // In "00012" four digits make address 1 and the leftover 2 stands where a colon is due, so the
    // later fields keep those defaults. The ident "ABC" splits into AB and C, giving 0xAB, 0x0C. A
    // descriptor field keeps its low byte: -1 gives 0xFF and 101 gives 0x01.
    return {
        {"full",
         "0001:0000:0102030405060708:02:01:06:00:02:09:00",
         1,
         0,
         kIdent,
         2,
         {1, 6, 0, 2, 9, 0}},
        {"address only", "0001", 1, 0xFFFF, kZeroIdent, 0, {}},
        {"empty", "", 0xFFFF, 0xFFFF, kZeroIdent, 0, {}},
        {"carriage return", "0001:0000:0102030405060708:01:01:06:00\r", 1, 0, kIdent, 1, {1, 6, 0}},
        {"stops at a wide address", "00012:0000:0102030405060708:00", 1, 0xFFFF, kZeroIdent, 0, {}},
        {"short ident", "00AB:1234:ABC:00", 0xAB, 0x1234, {0xAB, 0x0C, 0, 0, 0, 0, 0, 0}, 0, {}},
        {"count without descriptors", "0001:0000:0102030405060708:02", 1, 0, kIdent, 2,
         Bytes(6, 0)},
        {"fewer descriptor fields than the count",
         "0001:0000:0102030405060708:02:01:06:00:02",
         1,
         0,
         kIdent,
         2,
         {1, 6, 0, 2, 0, 0}},
        {"descriptors beyond the count ignored",
         "0001:0000:0102030405060708:01:01:06:00:FF",
         1,
         0,
         kIdent,
         1,
         {1, 6, 0}},
        {"ident longer than its area",
         "0007:0000:0102030405060708" + std::string(3000, 'F') + ":01:01:06:00",
         7,
         0,
         kIdent,
         1,
         {1, 6, 0}},
        {"descriptor text longer than 1023 characters", many_points, 1, 0, kIdent, 255, many},
        {"descriptor fields in other forms",
         "0001:0000:0102030405060708:01:-1:0x1F:101",
         1,
         0,
         kIdent,
         1,
         {0xFF, 0x1F, 0x01}},
        {"negative point count", "0001:0000:0102030405060708:-1:01:06:00", 1, 0, kIdent, -1, {}},
        {"descriptor field longer than its area",
         "0001:0000:0102030405060708:01:" + std::string(5000, '0') + "7:08:09",
         1,
         0,
         kIdent,
         1,
         {7, 8, 9}},
    };
}

TEST(NodeParse, DecodesDescriptions)
{
    for (const ParseCase &c : parse_cases()) {
        SCOPED_TRACE(c.name);
        NodePtr n(node_parse(c.text.c_str()));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->addr, c.addr);
        EXPECT_EQ(n->aux, c.aux);
        EXPECT_EQ(ident_of(*n), c.ident);
        EXPECT_EQ(n->point_count, c.point_count);
        EXPECT_EQ(points_of(*n), c.points);
        // points_of returns an empty vector for such counts without looking at the pointer, so the
        // null block needs a check of its own.
        if (c.point_count <= 0) {
            EXPECT_EQ(n->points, nullptr);
        }
    }
}

TEST(NodeParse, NullTextGivesNull)
{
    EXPECT_EQ(node_parse(nullptr), nullptr);
}

// Runs node_list_parse and owns what it returns.
struct ListResult {
    int count = 0;
    meshlink_node *list = nullptr;
    explicit ListResult(const std::string &text) { count = node_list_parse(text.c_str(), &list); }
    ~ListResult() { meshlink_delete_node_list(list, count); }
};

TEST(NodeListParse, CountsAndErrors)
{
    // None of these counts yields an array. The count is hexadecimal: 10001 is 65537, one more
    // than the largest accepted list, and is refused with -1, whereas -5 comes back as it stands.
    struct Case {
        const char *text;
        int count;
    } cases[] = {
        {"", -1},
        {"\n\n", -1},
        {"0", 0},
        {"zz", 0},  // no leading hex digits reads as 0
        {"-5", -5},
        {"7FFFFFFF\n0001:0000:0102030405060708:00", -1},  // would ask for gigabytes
        {"FFFFFFFF", -1},
        {"10001", -1},
        {"FFFFFFFFFFFFFFFFFFFFFFFF", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ListResult r(c.text);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.list, nullptr);
    }
}

TEST(NodeListParse, HexCountWithFewerLinesGivesZeroRecords)
{
    // Hex 10 asks for 16 records. The three lines fill records 0 to 2, and the blank line takes up
    // no record. Record 2 has a line without an aux field, hence 0xFFFF; records 3 to 15 have no
    // line at all and stay zero, aux included.
    ListResult r(
        "10\n0001:0000:0102030405060708:01:01:06:00\n\n0002:0001:1111111111111111:00\n0003");
    ASSERT_EQ(r.count, 16);
    ASSERT_NE(r.list, nullptr);
    EXPECT_EQ(r.list[0].addr, 1);
    EXPECT_EQ(points_of(r.list[0]), (Bytes{1, 6, 0}));
    EXPECT_EQ(r.list[1].addr, 2);
    EXPECT_EQ(r.list[1].aux, 1);
    EXPECT_EQ(r.list[2].addr, 3);
    EXPECT_EQ(r.list[2].aux, 0xFFFF);
    for (int i = 3; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.list[i].addr, 0);
        EXPECT_EQ(r.list[i].aux, 0);
        EXPECT_EQ(ident_of(r.list[i]), kZeroIdent);
        EXPECT_EQ(r.list[i].point_count, 0);
        EXPECT_EQ(r.list[i].points, nullptr);
    }
}

TEST(NodeListParse, SkipsEmptyLinesAndIgnoresExtraLines)
{
    // Blank lines, with or without a carriage return, are passed over both before the count and
    // between records. The count of 2 ends the reading, so the line for address 3 is dropped.
    ListResult r("\n2\r\n\n0001:0000:0102030405060708:00\r\n\n\n0002:0000:0102030405060708:"
                 "00\n0003:0000:00:00\n");
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.list[0].addr, 1);
    EXPECT_EQ(ident_of(r.list[0]), kIdent);
    EXPECT_EQ(r.list[1].addr, 2);
}

TEST(NodeListParse, LargestNetworkIsAccepted)
{
    // Hex 10000 is 65536, one record for each 16-bit address. Reading the last record shows that
    // the array really reaches that far and is zeroed there.
    ListResult r("10000\n0001:0000:0102030405060708:00");
    ASSERT_EQ(r.count, 65536);
    ASSERT_NE(r.list, nullptr);
    EXPECT_EQ(r.list[0].addr, 1);
    EXPECT_EQ(r.list[65535].addr, 0);
}

TEST(NodeListParse, EachRecordDecodesAsItsLineAlone)
{
    // Descriptors written out, short forms, lines announcing more
    // descriptors than they carry (zeros for the rest) and far more than the
    // whole text carries (255, 765 bytes), in one list.
    const std::vector<std::string> lines = {
        "0001:0000:0102030405060708:02:01:06:00:02:09:00",
        "0002:0001:00124B0000000003:FF",
        "0003:0002:00:03:1:2:3:4::5:6:7:8:9",
        "0004:0003:0102030405060708:04:01:06",
        "0005:0004:1111111111111111:FF:01",
        "0006:0005:0102030405060708:01:AA:BB:CC",
    };
    // The newline goes before each line, so the last record ends at the end of the text without
    // one.
    std::string text = "6";
    for (const std::string &line : lines)
        text += "\n" + line;
    ListResult r(text);
    ASSERT_EQ(r.count, 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(lines[static_cast<size_t>(i)]);
        NodePtr alone(node_parse(lines[static_cast<size_t>(i)].c_str()));
        const meshlink_node &got = r.list[i];
        EXPECT_EQ(got.addr, alone->addr);
        EXPECT_EQ(got.aux, alone->aux);
        EXPECT_EQ(ident_of(got), ident_of(*alone));
        EXPECT_EQ(got.point_count, alone->point_count);
        // Each of the six lines announces at least one descriptor, so each record needs a block,
        // even the second, which carries no descriptor text.
        ASSERT_NE(got.points, nullptr);
        EXPECT_EQ(points_of(got), points_of(*alone));
    }
    // Released with the list: the sanitizer builds see a leak or a double
    // release.
}

TEST(NodeRecords, DupCopiesDescriptors)
{
    NodePtr src(node_parse("0001:0002:0102030405060708:02:01:06:00:02:09:00"));
    NodePtr copy(meshlink_node_dup(src.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->addr, 1);
    EXPECT_EQ(copy->aux, 2);
    EXPECT_EQ(ident_of(*copy), kIdent);
    EXPECT_EQ(copy->point_count, 2);
    // The bytes must match but the blocks must differ: with a shared block, the two NodePtrs would
    // release it twice.
    EXPECT_NE(copy->points, src->points);
    EXPECT_EQ(points_of(*copy), points_of(*src));
    EXPECT_EQ(meshlink_node_dup(nullptr), nullptr);
}

TEST(NodeRecords, DupWithoutDescriptorsGivesNullPoints)
{
    // This block is on the stack. A copy that kept its address would have NodePtr release memory
    // that was never allocated, so the copy must drop it.
    uint8_t stray[3] = {1, 2, 3};
    meshlink_node zero_count{};
    zero_count.point_count = 0;
    zero_count.points = stray;
    meshlink_node no_block{};
    no_block.point_count = 4;
    for (const meshlink_node *src : {&zero_count, &no_block}) {
        NodePtr copy(meshlink_node_dup(src));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->point_count, 0);
        EXPECT_EQ(copy->points, nullptr);
    }
}

TEST(NodeRecords, ListDupAndDelete)
{
    meshlink_node *list = nullptr;
    const int n = node_list_parse("3\n0001:0000:0102030405060708:01:01:06:00\n0002:0000:00:00\n"
                                  "0003:0000:00:02:01:09:00:02:09:01",
                                  &list);
    ASSERT_EQ(n, 3);
    meshlink_node *copy = meshlink_node_list_dup(list, n);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copy[i].addr, list[i].addr);
        EXPECT_EQ(points_of(copy[i]), points_of(list[i]));
        // The second record has count 0 and no block; its two null pointers would compare equal,
        // so only present blocks are compared.
        if (list[i].points) {
            EXPECT_NE(copy[i].points, list[i].points);
        }
    }
    // Each array releases exactly its own blocks: the sanitizer builds see a
    // leak or a double release.
    meshlink_delete_node_list(list, n);
    // The list is already gone here, so the copy must not depend on its blocks.
    meshlink_delete_node_list(copy, n);

    EXPECT_EQ(meshlink_node_list_dup(nullptr, 3), nullptr);
    meshlink_node one{};
    EXPECT_EQ(meshlink_node_list_dup(&one, 0), nullptr);
    EXPECT_EQ(meshlink_node_list_dup(&one, -1), nullptr);
    // Null is accepted whatever the count. ListResult relies on this when a parse fails and leaves
    // a null list with a count of -1.
    meshlink_delete_node(nullptr);
    meshlink_delete_node_list(nullptr, 5);
}

}  // namespace
