// SPDX-License-Identifier: MIT
// The simulated network: the description file and the answers to requests.
#include "network.h"

#include <gtest/gtest.h>

#include <sstream>

#include <string>

using gateway_sim::Exchange;
using gateway_sim::Network;

namespace {

// Feeds description texts to the loader and request messages straight to answer(), with no socket
// involved, and compares results and error texts exactly. An Exchange carries the outcome of a
// request: the reply and, for an accepted send, the event to announce. This two-node text is the
// starting state for the refusal, answer and send tests. Each test loads its own Network, so data
// changed in one cannot reach another.
const char kNet[] = R"(# two nodes
node 0002 0001 00124B0000000003   # presence
point 01 09 00 00
node 0003 0001 00124B0000000004
point 01 06 00 00
point 02 06 07 0A0B
)";

TEST(Network, SampleNetworkLoads)
{
    Network n;
    std::string error;
    ASSERT_TRUE(n.load_file(SAMPLE_NETWORK, error)) << error;
    ASSERT_EQ(n.size(), 6u);
    // A coordinator, a router, presence, gas, temperature and humidity.
    std::vector<int> types;
    // Flattening in stored order makes the comparison below check the order of nodes and points as
    // well as their types.
    for (const auto &node : n.nodes())
        for (const auto &p : node.points)
            types.push_back(p.type);
    EXPECT_EQ(types, (std::vector<int>{0xF1, 0xF0, 0x09, 0x06, 0x01, 0x02}));
}

TEST(Network, RefusesBadDescriptions)
{
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"point 01 09 00", "line 1: point before the first node"},
        {"node 0002 0001", "line 1: expected: node ADDR AUX IDENT"},
        {"node 12345 0 0000000000000000", "line 1: bad node address '12345' (1 to 4 hex digits)"},
        {"node 1 0 00000000000000", "line 1: bad ident '00000000000000' (16 hex digits)"},
        {"node 1 0 0000000000000000\nnode 0001 0 0000000000000000",
         "line 2: node address 0001 appears twice"},
        {"node 1 0 0000000000000000\npoint 01 100 00",
         "line 2: bad node type '100' (1 or 2 hex digits)"},
        {"node 1 0 0000000000000000\npoint 01 09 00 ABC",
         "line 2: bad data 'ABC' (hex bytes, at most 511, or -)"},
        {"node 1 0 0000000000000000\npoint 1 9 0\npoint 01 06 00",
         "line 3: point 01 appears twice in node 0001"},
        {"\n\nnodes 1 0 0000000000000000", "line 3: unknown record 'nodes' (node or point)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Network n;
        std::string error;
        // A good network is loaded first so that the refused text has something to damage; a load
        // that fails half way must leave the two nodes in place.
        ASSERT_TRUE(n.load_text(kNet, error));
        EXPECT_FALSE(n.load_text(c.text, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(n.size(), 2u);  // unchanged
    }
}

// A file without line feeds (here 1 MiB of zero bytes, as /dev/zero would give for ever) is
// refused at its first line: nothing grows without bound.
TEST(Network, ALineWithoutEndIsRefusedAtOnce)
{
    std::istringstream zeros(std::string(1 << 20, '\0'));
    Network n;
    std::string error;
    EXPECT_FALSE(n.load(zeros, error));
    EXPECT_EQ(error, "line 1: longer than 4096 bytes");
    EXPECT_LT(zeros.tellg(), std::streampos(8192));  // stopped reading
}

// The number after "type:06-" counts the points of that type across the network from 0. Node 0003
// has two, so 00 and 01 both find it, and 02 gets status 01.
TEST(Network, AnswersRequests)
{
    struct Case {
        uint32_t type;
        const char *payload;
        uint32_t reply_type;
        const char *reply;
    } cases[] = {
        {0x04, "", 0x86,
         "2\n0002:0001:00124B0000000003:01:01:09:00\n0003:0001:00124B0000000004:02:01:06:00:02:06:"
         "07"},
        {0x00, "addr:0003", 0x81, "0003:0001:00124B0000000004:02:01:06:00:02:06:07"},
        {0x00, "type:06-01", 0x81, "0003:0001:00124B0000000004:02:01:06:00:02:06:07"},
        {0x00, "type:09-00", 0x81, "0002:0001:00124B0000000003:01:01:09:00"},
        {0x05, "addr:0003-02", 0x84, "0003:02:06:07:0A0B"},
        {0x05, "type:06-00", 0x84, "0003:01:06:00:00"},
        // Unknown nodes and points, and requests that do not parse: status 01.
        {0x00, "addr:0009", 0x80, "01"},
        {0x00, "type:06-02", 0x80, "01"},
        {0x00, "type:1A3-FFFFFFFF", 0x80, "01"},
        {0x00, "addr:", 0x80, "01"},
        {0x05, "addr:0003", 0x80, "01"},
        {0x05, "addr:0003-0Z", 0x80, "01"},
        {0x01, "addr:0003-01:ABC", 0x80, "01"},
        {0x01, "addr:0003-01", 0x80, "01"},
        {0x01, "addr:0009-01:01", 0x80, "01"},
    };
    // One network can serve the whole table because the sends in it are all refused, so no row
    // changes what another reads.
    Network n;
    std::string error;
    ASSERT_TRUE(n.load_text(kNet, error));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        Exchange ex;
        // A request that fails is still answered, with status 01. A false return means that the
        // message type is not handled here at all.
        ASSERT_TRUE(n.answer(c.type, c.payload, ex));
        EXPECT_EQ(ex.reply_type, c.reply_type);
        EXPECT_EQ(ex.reply_payload, c.reply);
        EXPECT_FALSE(ex.announce);
    }
    Exchange ex;
    EXPECT_FALSE(n.answer(0x02, "", ex));  // registration is not the network's business
}

TEST(Network, SendChangesDataAndAnnouncesIt)
{
    Network n;
    std::string error;
    ASSERT_TRUE(n.load_text(kNet, error));
    Exchange ex;
    ASSERT_TRUE(n.answer(0x01, "type:09-00:01FF", ex));
    EXPECT_EQ(ex.reply_type, 0x80u);
    EXPECT_EQ(ex.reply_payload, "00");
    EXPECT_TRUE(ex.announce);
    // The request chose the point by type, but the event names it by node address and point.
    EXPECT_EQ(ex.event_payload, "0002:01:09:00:01FF");
    ASSERT_TRUE(n.answer(0x05, "addr:0002-01", ex));
    EXPECT_EQ(ex.reply_payload, "0002:01:09:00:01FF");

    // The final colon matters: with it the data is empty and accepted, while "addr:0003-01"
    // without it is refused in the table above.
    ASSERT_TRUE(n.answer(0x01, "addr:0002-01:", ex));  // no data
    EXPECT_EQ(ex.event_payload, "0002:01:09:00:");
}

}  // namespace
