// SPDX-License-Identifier: MIT
// Query and control calls over loopback: the bytes each call puts on the
// wire, how it reads the replies, its failures, and the simulated network.
#include "meshlink/meshlink.h"
#include "raw_peer.h"

#include "gateway_sim.h"
#include "network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using meshlink_test::RawPeer;
using meshlink_test::wire;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<unsigned char>;

// What a call gave back, in a form a table can compare: the result number
// (a pointer result reads as 1 or 0) and a short text of the returned data.
struct Outcome {
    int result = 0;
    std::string detail;
    bool operator==(const Outcome &o) const { return result == o.result && detail == o.detail; }
};

// GoogleTest prints both operands of a failed EXPECT_EQ through this operator, so a mismatch shows
// the result number and the text instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "{" << o.result << ", \"" << o.detail << "\"}";
}

// Takes the high half of each byte first, so 0x1F gives d[1] then d[15], "1F". With n at zero or
// below the loop does not run and the text is empty.
std::string hex(const unsigned char *p, int n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The fields run addr, aux, ident, point count, points. A point takes three bytes, so two points
// add twelve digits, as in "001A:0000:0102030405060708:2:010600020900". A "-" stands for no
// points, so that an empty list still shows in a comparison.
std::string describe(const meshlink_node &n)
{
    char head[64];
    std::snprintf(head, sizeof head, "%04X:%04X:", n.addr, n.aux);
    return head + hex(n.ident, 8) + ":" + std::to_string(n.point_count) + ":" +
           (n.points && n.point_count > 0 ? hex(n.points, 3 * n.point_count) : "-");
}

// Takes over the node: the text is built before the node is deleted, and the Outcome keeps nothing
// that points into it. Null becomes {0, "null"}, which is also the failure value that all_calls()
// lists for the two node calls.
Outcome node_outcome(meshlink_node *n)
{
    if (!n)
        return {0, "null"};
    Outcome o{1, describe(*n)};
    meshlink_delete_node(n);
    return o;
}

// Takes over the buffer and frees it. The result doubles as the byte count, so a negative one is
// cut to 0 before it reaches hex(). A failed call that left the pointer null reads as {-1,
// "null"}.
Outcome data_outcome(int r, unsigned char *buf)
{
    Outcome o{r, buf ? hex(buf, r > 0 ? r : 0) : "null"};
    std::free(buf);
    return o;
}

// Takes over the list. "null" tells a missing list from one that is present but empty, and the
// loop tests the pointer before it reads an entry. Deletion is given the same count that the call
// returned.
Outcome list_outcome(int r, meshlink_node *list)
{
    Outcome o{r, list ? "" : "null"};
    for (int i = 0; list && i < r; ++i)
        o.detail += (i ? "|" : "") + describe(list[i]);
    meshlink_delete_node_list(list, r);
    return o;
}

// The seven calls, each with fixed arguments.
using Call = std::function<Outcome(const char *host)>;

const Bytes kOne{0x01};

Outcome get_by_addr(const char *h)
{
    return node_outcome(meshlink_getNode_byAddr(h, 0x1A));
}
Outcome get_by_type(const char *h)
{
    return node_outcome(meshlink_getNode_byType(h, 9, 0));
}
Outcome get_all(const char *h)
{
    meshlink_node *list = nullptr;
    const int r = meshlink_getAllNode(h, &list);
    return list_outcome(r, list);
}
// A send returns no data, so its detail stays empty in success and in failure, and the number
// alone decides the comparison.
Outcome send_by_point(const char *h)
{
    return {meshlink_sendNode_byPoint(h, 1, 2, kOne.data(), 1), ""};
}
Outcome send_by_type(const char *h)
{
    return {meshlink_sendNode_byType(h, 6, 1, kOne.data(), 1), ""};
}
Outcome data_by_point(const char *h)
{
    unsigned char *buf = nullptr;
    const int r = meshlink_getNodeData_byPoint(h, 3, 1, &buf);
    return data_outcome(r, buf);
}
Outcome data_by_type(const char *h)
{
    unsigned char *buf = nullptr;
    const int r = meshlink_getNodeData_byType(h, 6, 1, &buf);
    return data_outcome(r, buf);
}

struct NamedCall {
    const char *name;
    Call call;
    // The calls that return a pointer fail with 0 and the ones that return an int with -1. "null"
    // also requires that the out pointer, null beforehand, was left so.
    Outcome failure;  // what the call gives when it fails
};

const std::vector<NamedCall> &all_calls()
{
    // Built on the first use and then shared by reference. The threads of run_all_at_once only
    // read it, so they need no lock.
    static const std::vector<NamedCall> calls = {
        {"getNode_byAddr", get_by_addr, {0, "null"}},
        {"getNode_byType", get_by_type, {0, "null"}},
        {"getAllNode", get_all, {-1, "null"}},
        {"sendNode_byPoint", send_by_point, {-1, ""}},
        {"sendNode_byType", send_by_type, {-1, ""}},
        {"getNodeData_byPoint", data_by_point, {-1, "null"}},
        {"getNodeData_byType", data_by_type, {-1, "null"}},
    };
    return calls;
}

// Runs every call at once, each against its own peer made by make_peer, and
// checks that each gives expected(call).
void run_all_at_once(const std::function<std::unique_ptr<RawPeer>()> &make_peer,
                     const std::function<Outcome(const NamedCall &)> &expected)
{
    const auto &calls = all_calls();
    std::vector<std::unique_ptr<RawPeer>> peers;
    // All peers are up before the first thread starts. ASSERT_TRUE returns from the function when
    // it fails, and returning with unjoined threads would end the whole process.
    for (size_t i = 0; i < calls.size(); ++i) {
        peers.push_back(make_peer());
        ASSERT_TRUE(peers.back()->ok());
    }
    // Sized in advance so that each thread writes an element of its own and nothing moves under
    // it. The joins below make those writes visible to the checks.
    std::vector<Outcome> got(calls.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i)
        threads.emplace_back([&, i] { got[i] = calls[i].call(peers[i]->host().c_str()); });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].name);
        EXPECT_EQ(got[i], expected(calls[i]));
        // The call closed its connection: the peer saw the end of it.
        EXPECT_EQ(peers[i]->finished(1).size(), 1u);
    }
}

// ---- Requests on the wire and how replies are read --------------------------

struct WireCase {
    const char *name;
    Call call;
    std::string request;  // the whole request, NUL included
    std::string reply;
    Outcome outcome;
};

TEST(QueryWire, RequestsAndReplies)
{
    const Bytes two{0x01, 0xAB};
    // The longest data the sends take: 511 bytes pass here, while 512 are refused in
    // BadArgumentsFailBeforeConnecting. The 20 characters of the head, 1022 hex digits and the NUL
    // make a request of 1043 bytes.
    std::string big_request = "$WC:01:addr:0001-02:";
    for (int i = 0; i < 511; ++i)
        big_request += "A5";
    big_request = wire(big_request);
    // Replies may leave out trailing fields of a node. "$WC:81:0001" gives addr 0001, aux FFFF, a
    // zero ident and no points, and an empty payload gives FFFF for addr too. In a full reply the
    // point count comes after the ident, followed by three fields for each point: 02, then
    // 01:06:00 and 02:09:00. For the sends, the status value does not matter: 00, 02 and a missing
    // code all yield 0.
    const WireCase cases[] = {
        {"data by point",
         data_by_point,
         wire("$WC:05:addr:0003-01"),
         wire("$WC:84:0003:01:06:00:01"),
         {1, "01"}},
        {"data by type",
         data_by_type,
         wire("$WC:05:type:06-01"),
         wire("$WC:84:0004:01:06:00:01FF"),
         {2, "01FF"}},
        {"data by point, null out",
         [](const char *h) {
             // Without an out pointer the caller still learns the length: the data text 0102 is
             // two bytes, so the result is 2.
             return Outcome{meshlink_getNodeData_byPoint(h, 3, 1, nullptr), ""};
         },
         wire("$WC:05:addr:0003-01"),
         wire("$WC:84:0003:01:06:00:0102"),
         {2, ""}},
        {"node by addr",
         get_by_addr,
         wire("$WC:00:addr:001A"),
         wire("$WC:81:001A:0000:0102030405060708:02:01:06:00:02:09:00"),
         {1, "001A:0000:0102030405060708:2:010600020900"}},
        {"node by type",
         get_by_type,
         wire("$WC:00:type:09-00"),
         wire("$WC:81:0002:0001:00:00"),
         {1, "0002:0001:0000000000000000:0:-"}},
        {"node by type, wide and negative selectors",
         [](const char *h) { return node_outcome(meshlink_getNode_byType(h, 0x1A3, -1)); },
         wire("$WC:00:type:1A3-FFFFFFFF"),
         wire("$WC:81:0001"),
         {1, "0001:FFFF:0000000000000000:0:-"}},
        {"node reply without payload",
         get_by_addr,
         wire("$WC:00:addr:001A"),
         wire("$WC:81:"),
         {1, "FFFF:FFFF:0000000000000000:0:-"}},
        {"all nodes",
         get_all,
         wire("$WC:04:"),
         wire("$WC:86:2\n0001:0000:00:00\n0002:0000:00:01:01:09:00"),
         {2, "0001:0000:0000000000000000:0:-|0002:0000:0000000000000000:1:010900"}},
        {"all nodes, none", get_all, wire("$WC:04:"), wire("$WC:86:0"), {0, "null"}},
        {"send by type, status 02",
         send_by_type,
         wire("$WC:01:type:06-01:01"),
         wire("$WC:80:02"),
         {0, ""}},
        {"send by type, status without code",
         send_by_type,
         wire("$WC:01:type:06-01:01"),
         wire("$WC:80:"),
         {0, ""}},
        {"send by point, two bytes",
         [two](const char *h) {
             return Outcome{meshlink_sendNode_byPoint(h, 1, 2, two.data(), 2), ""};
         },
         wire("$WC:01:addr:0001-02:01AB"),
         wire("$WC:80:00"),
         {0, ""}},
        {"send by point, no data",
         [](const char *h) {
             // Null data is accepted when the length is 0, and the request then ends right after
             // the colon. Null with a length of 4 is refused in BadArgumentsFailBeforeConnecting.
             return Outcome{meshlink_sendNode_byPoint(h, 1, 2, nullptr, 0), ""};
         },
         wire("$WC:01:addr:0001-02:"),
         wire("$WC:80:00"),
         {0, ""}},
        {"send by point, 511 bytes",
         [](const char *h) {
             const Bytes big(511, 0xA5);
             return Outcome{meshlink_sendNode_byPoint(h, 1, 2, big.data(), 511), ""};
         },
         big_request,
         wire("$WC:80:00"),
         {0, ""}},
    };
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer for each case, so that the record it keeps holds the bytes of this one
        // call.
        RawPeer peer(RawPeer::Mode::reply, c.reply);
        ASSERT_TRUE(peer.ok());
        EXPECT_EQ(c.call(peer.host().c_str()), c.outcome);
        // The peer files its record when the connection ends, so this waits for the client's close
        // as well. The size is asserted first because sent[0] is read next.
        const auto sent = peer.finished(1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.request);
    }
}

// Replies a call must not accept, and replies that decode to less.
TEST(QueryWire, RejectedReplies)
{
    // A data reply needs all five fields and a last one that is not empty. A list reply needs a
    // count: "0" is a valid empty list in RequestsAndReplies, but an empty payload is a failure.
    // The count 7FFFFFFF with one node line behind it must give -1, not a list.
    struct Case {
        const char *name;
        Call call;
        std::string reply;
        Outcome outcome;
    } cases[] = {
        {"data without data text", data_by_point, wire("$WC:84:0003:01:06:00:"), {-1, "null"}},
        {"data with empty payload", data_by_point, wire("$WC:84:"), {-1, "null"}},
        {"data with four fields", data_by_point, wire("$WC:84:0003:01:06"), {-1, "null"}},
        {"status instead of data", data_by_point, wire("$WC:80:00"), {-1, "null"}},
        {"status instead of node", get_by_addr, wire("$WC:80:00"), {0, "null"}},
        {"node instead of status", send_by_point, wire("$WC:81:0001"), {-1, ""}},
        {"node list with empty payload", get_all, wire("$WC:86:"), {-1, "null"}},
        {"node list with an absurd count",
         get_all,
         wire("$WC:86:7FFFFFFF\n0001:0000:00:00"),
         {-1, "null"}},
        {"data reply to a node list request",
         get_all,
         wire("$WC:84:0003:01:06:00:01"),
         {-1, "null"}},
        {"text that is not a message", get_by_addr, wire("$WD:81:0001"), {0, "null"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(RawPeer::Mode::reply, c.reply);
        ASSERT_TRUE(peer.ok());
        EXPECT_EQ(c.call(peer.host().c_str()), c.outcome);
        // A rejected reply must not leave the connection open either: the peer has to see it end.
        EXPECT_EQ(peer.finished(1).size(), 1u);
    }
}

TEST(QueryFailures, EveryCallFailsWhenNothingListens)
{
    // A loopback address on which the test starts no listener, so that connecting is refused.
    const std::string host = loopback::random_loopback_host();
    for (const NamedCall &c : all_calls()) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(host.c_str()), c.failure);
        // The limit of 2 s lies below the 3 s reply time-out, so a call that waited for a reply
        // would miss it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the refusal, not a time-out
    }
}

TEST(QueryFailures, EveryCallFailsWhenTheGatewayClosesWithoutReply)
{
    // In this mode the peer closes only after the first NUL, so each call has already sent its
    // request when the connection goes away.
    run_all_at_once([] { return std::make_unique<RawPeer>(RawPeer::Mode::close); },
                    [](const NamedCall &c) { return c.failure; });
}

TEST(QueryFailures, EveryCallFailsWhenTheGatewayIsSilent)
{
    // All seven wait out their 3 s reply time-out side by side.
    run_all_at_once([] { return std::make_unique<RawPeer>(RawPeer::Mode::silent); },
                    [](const NamedCall &c) { return c.failure; });
}

TEST(QueryFailures, EveryCallFailsOnAReplyOfAnotherType)
{
    // The calls accept 80 for a send, 81 for a node, 84 for data and 86 for a list. Type 85 is
    // none of these, so one reply serves all seven.
    run_all_at_once(
        [] { return std::make_unique<RawPeer>(RawPeer::Mode::reply, wire("$WC:85:0001")); },
        [](const NamedCall &c) { return c.failure; });
}

// The caller's peer check sees the daemon's owner and may refuse it: then every call and a
// registration fail, and the refused daemon reads not one byte.
TEST(QueryFailures, ADaemonThePeerCheckRefusesGetsNothing)
{
    // The check returns trust as its verdict: 0 refuses the daemon and 1 accepts it. The lock
    // covers both the verdict and the list of owners.
    struct Seen {
        std::mutex lock;
        std::vector<long> owners;
        int trust = 0;
    } seen;
    meshlink_set_peer_check(
        [](void *user, long owner) {
            auto *s = static_cast<Seen *>(user);
            const std::lock_guard<std::mutex> hold(s->lock);
            s->owners.push_back(owner);
            return s->trust;
        },
        &seen);
    RawPeer peer(RawPeer::Mode::reply, wire("$WC:80:00"));
    ASSERT_TRUE(peer.ok());
    const std::vector<NamedCall> calls = all_calls();
    for (const NamedCall &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(peer.host().c_str()), c.failure);
    }
    EXPECT_EQ(meshlink_register(peer.host().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              nullptr);
    // The seven calls and the registration make eight connections. Each one is accepted and then
    // closed, so the peer holds eight records, all of them empty.
    const std::vector<std::string> carried = peer.finished(calls.size() + 1);
    ASSERT_EQ(carried.size(), calls.size() + 1);
    for (const std::string &bytes : carried)
        EXPECT_EQ(bytes, "");
    {
        // The scope ends before the next meshlink_register, because the check takes the same lock
        // and would otherwise block.
        const std::lock_guard<std::mutex> hold(seen.lock);
        ASSERT_EQ(seen.owners.size(), calls.size() + 1);
        for (const long owner : seen.owners)  // -1 where the kernel tells no owners
            EXPECT_TRUE(owner == long(getuid()) || owner == -1) << owner;
        seen.trust = 1;
    }
    meshlink_handle *h = meshlink_register(peer.host().c_str(), nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    // The check is set without a handle and carries a pointer to seen, a local of this test, so it
    // is cleared once the last registration has been made.
    meshlink_set_peer_check(nullptr, nullptr);
    if (h)
        meshlink_unregister(h);
    // Unregistering ends the ninth connection. Records are kept in the order the connections
    // ended, so back() is that of the trusted registration.
    const std::vector<std::string> all = peer.finished(calls.size() + 2);
    ASSERT_EQ(all.size(), calls.size() + 2);
    EXPECT_NE(all.back(), "");  // trusted, the registration went out
}

TEST(QueryFailures, BadArgumentsFailBeforeConnecting)
{
    // This peer would answer a send with status 00, which counts as success. A -1 from the sends
    // below therefore comes from their arguments.
    RawPeer peer(RawPeer::Mode::reply, wire("$WC:80:00"));
    ASSERT_TRUE(peer.ok());
    const char *h = peer.host().c_str();
    const Bytes big(512, 0x11);
    EXPECT_EQ(meshlink_sendNode_byPoint(h, 1, 1, big.data(), 512), -1);
    EXPECT_EQ(meshlink_sendNode_byType(h, 6, 0, big.data(), 512), -1);
    EXPECT_EQ(meshlink_sendNode_byPoint(h, 1, 1, nullptr, 4), -1);
    EXPECT_EQ(meshlink_getAllNode(h, nullptr), -1);
    EXPECT_EQ(meshlink_getNode_byAddr(nullptr, 1), nullptr);
    EXPECT_EQ(meshlink_getNode_byAddr("", 1), nullptr);
    EXPECT_EQ(peer.accepted(), 0);

    // A list pointer keeps what the caller put there when no list came.
    meshlink_node sentinel{};
    // A pointer that is not null shows an overwrite with null as well, which the null start value
    // in get_all could not.
    meshlink_node *list = &sentinel;
    EXPECT_EQ(meshlink_getAllNode(loopback::random_loopback_host().c_str(), &list), -1);
    EXPECT_EQ(list, &sentinel);
}

// ---- Against the simulated network ------------------------------------------

const char kNetwork[] = R"(# test network
node 0000 0000 00124B0000000001   # coordinator
point 01 F1 00 -
node 0002 0001 00124B0000000003   # presence
point 01 09 00 00
node 0003 0001 00124B0000000004   # gas
point 01 06 00 00
point 02 01 00 16
)";

class SimNetwork : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // loaded network and a started simulator.
        ASSERT_TRUE(network.load_text(kNetwork, error)) << error;
        // Installed before start(), so that the first request to arrive already finds the network
        // behind it.
        sim.set_request_handler(
            [this](uint32_t type, const std::string &payload, gateway_sim::Exchange &out) {
                return network.answer(type, payload, out);
            });
        ASSERT_TRUE(sim.start("auto", 17239, &error)) << error;
        host = sim.host();
    }

    // Declared before sim, and so destroyed after it: the handler that sim holds calls into
    // network.
    gateway_sim::Network network;
    gateway_sim::GatewaySim sim;
    std::string host;
};

TEST_F(SimNetwork, ListsAndDescribesNodes)
{
    // Each point line gives its first three columns to the description: "02 01 00 16" shows as
    // 020100. The fourth column is the point's data and appears only in data queries.
    EXPECT_EQ(get_all(host.c_str()),
              (Outcome{3, "0000:0000:00124B0000000001:1:01F100|0002:0001:00124B0000000003:1:010900|"
                          "0003:0001:00124B0000000004:2:010600020100"}));
    EXPECT_EQ(node_outcome(meshlink_getNode_byAddr(host.c_str(), 2)),
              (Outcome{1, "0002:0001:00124B0000000003:1:010900"}));
    EXPECT_EQ(node_outcome(meshlink_getNode_byType(host.c_str(), 6, 0)),
              (Outcome{1, "0003:0001:00124B0000000004:2:010600020100"}));
    // An unknown node is answered with a failure status, not a description.
    EXPECT_EQ(node_outcome(meshlink_getNode_byAddr(host.c_str(), 0x77)), (Outcome{0, "null"}));
    // The last argument picks among the matching points, counted from 0. Only node 0003 has a
    // point of type 06, so 1 finds nothing.
    EXPECT_EQ(node_outcome(meshlink_getNode_byType(host.c_str(), 6, 1)), (Outcome{0, "null"}));
}

TEST_F(SimNetwork, SendChangesDataAndIsAnnounced)
{
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> events;
    } seen;
    // A lambda without captures converts to the plain function pointer the interface takes, so the
    // test's state travels through user. The record must outlive the registration, which ends on
    // the last line of the test.
    meshlink_handle *h = meshlink_register(
        host.c_str(), nullptr, nullptr,
        [](void *user, uint16_t addr, int desc0, int type, int desc2, char *data, int len) {
            auto *s = static_cast<Seen *>(user);
            char head[32];
            std::snprintf(head, sizeof head, "%04X:%02X:%02X:%02X:", addr, desc0, type, desc2);
            std::lock_guard<std::mutex> lock(s->m);
            s->events.push_back(head + hex(reinterpret_cast<unsigned char *>(data), len));
            s->cv.notify_all();
        },
        nullptr, nullptr, &seen);
    ASSERT_NE(h, nullptr);

    EXPECT_EQ(data_by_type(host.c_str()),
              (Outcome{-1, "null"}));  // type 06 has one point: sel 1 is none
    unsigned char *buf = nullptr;
    // The point starts with the single byte 00 from kNetwork, so a later 0102 can only come from
    // the send.
    EXPECT_EQ(meshlink_getNodeData_byType(host.c_str(), 6, 0, &buf), 1);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf[0], 0);
    std::free(buf);

    const Bytes alarm{0x01, 0x02};
    EXPECT_EQ(meshlink_sendNode_byType(host.c_str(), 6, 0, alarm.data(), 2), 0);
    // Reads back by address what was sent by type: point 01 of node 0003 is also the first point
    // of type 06.
    EXPECT_EQ(data_by_point(host.c_str()), (Outcome{2, "0102"}));
    {
        std::unique_lock<std::mutex> lock(seen.m);
        // The predicate is tested before waiting, so an event that arrived during the queries
        // above is not missed.
        ASSERT_TRUE(seen.cv.wait_for(lock, 5s, [&] { return !seen.events.empty(); }));
        EXPECT_EQ(seen.events[0], "0003:01:06:00:0102");
    }
    // A send to no point gets a failure status, which still counts as an answer.
    EXPECT_EQ(meshlink_sendNode_byPoint(host.c_str(), 0x77, 1, alarm.data(), 2), 0);
    EXPECT_EQ(meshlink_unregister(h), 0);
}

TEST_F(SimNetwork, QueryRunsWhileACallbackIsBusy)
{
    // The registration's callback holds its event thread until released;
    // queries on another thread neither wait for it nor disturb it.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool release = false;
        int calls = 0;
    } gate;
    meshlink_handle *h = meshlink_register(
        host.c_str(), nullptr, nullptr,
        [](void *user, uint16_t, int, int, int, char *, int) {
            auto *g = static_cast<Gate *>(user);
            std::unique_lock<std::mutex> lock(g->m);
            ++g->calls;
            g->entered = true;
            g->cv.notify_all();
            // Waiting gives up the lock, which lets the test inspect the gate meanwhile. The 10 s
            // limit frees the event thread even if the test stops before it sets release.
            g->cv.wait_for(lock, 10s, [g] { return g->release; });
        },
        nullptr, nullptr, &gate);
    ASSERT_NE(h, nullptr);
    // The events below go out only once the simulator knows the client, so neither is sent too
    // early to reach it.
    ASSERT_TRUE(sim.wait_registered(1, 5s));
    // Two events: the first occupies the callback, and the second has to wait behind it.
    sim.send_data(2, 1, 9, 0, {1});
    sim.send_data(2, 1, 9, 0, {0});
    {
        std::unique_lock<std::mutex> lock(gate.m);
        // The queries must not start before the callback is inside, or they would show nothing
        // about a busy event thread.
        ASSERT_TRUE(gate.cv.wait_for(lock, 5s, [&] { return gate.entered; }));
    }
    for (int i = 0; i < 20; ++i) {
        unsigned char *buf = nullptr;
        ASSERT_EQ(meshlink_getNodeData_byPoint(host.c_str(), 2, 1, &buf), 1);
        std::free(buf);
        meshlink_node *list = nullptr;
        const int n = meshlink_getAllNode(host.c_str(), &list);
        EXPECT_EQ(n, 3);
        meshlink_delete_node_list(list, n);
    }
    {
        std::unique_lock<std::mutex> lock(gate.m);
        // Still 1 after twenty rounds of queries: the second event has not been delivered while
        // the first callback is held.
        EXPECT_EQ(gate.calls, 1);
        // Stays set, so the second callback finds it true and returns without waiting.
        gate.release = true;
        gate.cv.notify_all();
        // The second event comes through once the first callback returns.
        ASSERT_TRUE(gate.cv.wait_for(lock, 5s, [&] { return gate.calls == 2; }));
    }
    EXPECT_EQ(meshlink_unregister(h), 0);
}

}  // namespace
