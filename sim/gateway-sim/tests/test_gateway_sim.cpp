// SPDX-License-Identifier: MIT
// The gateway simulator's command language and misbehaviours, seen from a
// raw client socket.
#include "gateway_sim.h"
#include "raw_client.h"
#include "scenario.h"
#include "script.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace gateway_sim;
using namespace std::chrono;

namespace {

// Drives the simulator from one side with script commands or direct calls, and checks from the
// other side, on a plain TCP client, the exact bytes that arrive. Each test gets a freshly started
// simulator. A client that is to hear events first sends "$WC:02:" and reads "$WC:80:00"; requests
// for nodes and data are answered without that step. The simulator works alongside the test, so
// the tests wait with a time limit for a state before they check it.
class Sim : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }
    Network network;  // outlives the simulator that may answer from it
    GatewaySim sim;
    std::vector<std::string> printed;
    // Declared after sim and printed because it refers to both: members are destroyed in reverse
    // order, so the runner goes first.
    ScriptRunner runner{sim, [this](const std::string &l) { printed.push_back(l); }};
};

}  // namespace

TEST_F(Sim, HandshakeModes)
{
    struct Case {
        const char *mode;
        std::string answer;  // what the client reads; "" with closed = true
        bool closed;
    } cases[] = {
        {"normal", z("$WC:80:00"), false},
        {"wrong-type", z("$WC:84:0001:01:09:00:01"), false},
        {"malformed", z("$WD:80:00"), false},
        {"partial", "$WC:80", false},
        {"silent", "", false},
        {"close", "", true},
    };
    for (const Case &c : cases) {
        std::string error;
        ASSERT_EQ(runner.run_line(std::string("handshake ") + c.mode, error),
                  ScriptRunner::Result::ok)
            << error;
        // A new connection for each mode, opened after the mode is set, so that no earlier
        // handshake affects the result.
        RawClient client(sim);
        ASSERT_GE(client.fd, 0);
        client.put(z("$WC:02:"));
        if (c.closed) {
            EXPECT_TRUE(client.closed_by_peer()) << c.mode;
        } else {
            // Once the request is on record, silence means that the simulator chose not to answer,
            // not that the request is still on its way.
            ASSERT_TRUE(sim.wait_message(0x02, seconds(2)));
            EXPECT_EQ(client.take(c.answer.size()), c.answer) << c.mode;
            // For "silent" the expected length is 0 and take() returns without reading, so this
            // poll is the real check. For "partial" it shows that neither the rest of the answer
            // nor its NUL follows.
            pollfd p{client.fd, POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 100), 0) << c.mode << ": more than the answer";
        }
        // Without this, the next round's wait for message 0x02 could be satisfied by this round's
        // request.
        sim.clear_received();
    }
}

TEST_F(Sim, CommandsSendTheirMessages)
{
    RawClient client(sim);
    ASSERT_GE(client.fd, 0);
    client.put(z("$WC:02:"));
    // Ten bytes are the nine characters of "$WC:80:00" and the closing NUL.
    ASSERT_EQ(client.take(10), z("$WC:80:00"));
    ASSERT_TRUE(sim.wait_registered(1, seconds(2)));

    // Short numbers are padded to the width of their field: "data 2 1 6 0" becomes 0002:01:06:00
    // and ends in a colon because there is no data. Separate byte groups are joined in upper case,
    // so "0102 ab" becomes 0102AB. In the raw line \x30 is the character 0, and the NUL has to be
    // written out.
    struct Case {
        const char *line;
        std::string wire;
    } cases[] = {
        {"data 1234 01 09 00 01", z("$WC:84:1234:01:09:00:01")},
        {"data 2 1 6 0", z("$WC:84:0002:01:06:00:")},
        {"data 0003 01 06 00 0102 ab", z("$WC:84:0003:01:06:00:0102AB")},
        {"presence 2 on", z("$WC:84:0002:01:09:00:01")},
        {"gas 0003 off   # all clear", z("$WC:84:0003:01:06:00:00")},
        {"ident 5 0 0102030405060708", z("$WC:82:0005:0000:0102030405060708")},
        {"points 5 2 01 06 00 02 09 00", z("$WC:83:0005:02:01:06:00:02:09:00")},
        {"addr 5", z("$WC:85:0005")},
        {"status 1", z("$WC:80:01")},
        {"msg 81 0001:0000:0102030405060708:00:", z("$WC:81:0001:0000:0102030405060708:00:")},
        {"raw $WC:85:00\\x30\\0", z("$WC:85:000")},
        {"malformed", z("$WD:84:0001:01:09:00:01")},
    };
    for (const Case &c : cases) {
        std::string error;
        ASSERT_EQ(runner.run_line(c.line, error), ScriptRunner::Result::ok)
            << c.line << ": " << error;
        // Reads exactly the expected length, so surplus bytes from one command would show up as a
        // mismatch in the next.
        EXPECT_EQ(client.take(c.wire.size()), c.wire) << c.line;
    }
    std::string error;
    EXPECT_EQ(runner.run_line("echo hello  world", error), ScriptRunner::Result::ok);
    // Both spaces survive, so echo passes on its text as written instead of joining split words.
    EXPECT_EQ(printed, std::vector<std::string>{"hello  world"});
    EXPECT_EQ(runner.run_line("   # only a comment", error), ScriptRunner::Result::ok);
    // Quit is a result for the caller to act on; the runner itself still carries out the close
    // that follows.
    EXPECT_EQ(runner.run_line("quit", error), ScriptRunner::Result::quit);
    EXPECT_EQ(runner.run_line("close", error), ScriptRunner::Result::ok);
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(Sim, BadLinesAreRefused)
{
    // Several of these are near misses: an address of five digits, a data line one field short, a
    // data byte of one digit, and \x with one digit where two are needed.
    for (const char *line :
         {"data 12345 01 09 00", "data 1 2 3", "data 1 2 3 4 5", "presence 2 maybe", "ident 5",
          "handshake rude", "sleep -1", "sleep abc", "raw bad\\q", "raw \\x4", "frobnicate",
          "wait-register x"}) {
        std::string error;
        EXPECT_EQ(runner.run_line(line, error), ScriptRunner::Result::error) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

TEST_F(Sim, RecordsRequestsAndAnswersThroughTheHandler)
{
    sim.set_request_handler([](uint32_t type, const std::string &payload, Exchange &out) {
        // Returning false leaves a request without an answer from this handler, yet it is still
        // recorded, as the 0x7E message below shows.
        if (type != 0x05)
            return false;
        out.reply_type = 0x84;
        out.reply_payload = payload == "addr:0003-01" ? "0003:01:06:00:01" : "";
        return true;
    });
    RawClient client(sim);
    ASSERT_GE(client.fd, 0);
    // One write carries two whole messages and the start of a third, so the simulator has to split
    // the stream at the NULs and keep the unfinished rest.
    client.put(z("$WC:05:addr:0003-01") + z("$WC:7E:nobody answers") + "$WX");
    EXPECT_EQ(client.take(24), z("$WC:84:0003:01:06:00:01"));
    // A lone NUL completes the "$WX" left over from the first write. It then counts as the third
    // message, recorded with its text but marked invalid.
    client.put(z(""));
    ASSERT_TRUE(sim.wait_received(3, seconds(2)));
    const auto got = sim.received();
    EXPECT_TRUE(got[0].valid);
    EXPECT_EQ(got[0].type, 0x05u);
    EXPECT_EQ(got[0].payload, "addr:0003-01");
    EXPECT_EQ(got[1].type, 0x7Eu);
    EXPECT_FALSE(got[2].valid);
    EXPECT_EQ(got[2].text, "$WX");
}

TEST_F(Sim, ScenarioAlarmsAndClears)
{
    RawClient client(sim);
    ASSERT_GE(client.fd, 0);
    client.put(z("$WC:02:"));
    ASSERT_EQ(client.take(10), z("$WC:80:00"));
    ASSERT_TRUE(sim.wait_registered(1, seconds(2)));
    ScenarioOptions o;
    o.period = milliseconds(400);
    o.duration = milliseconds(150);
    o.report_every = milliseconds(100);
    // With this at zero the test expects no repeated all-clear: the message after the clear must
    // already be the alarm of the next period.
    o.quiet_every = milliseconds(0);
    o.sensors = {{0x0002, 0x01, 0x09, milliseconds(50)}};
    Scenario scenario(sim);
    scenario.start(o);
    // Both messages are 24 bytes long, so the loop below can read either one with the same length.
    const std::string clear = z("$WC:84:0002:01:09:00:00"), alarm = z("$WC:84:0002:01:09:00:01");
    EXPECT_EQ(client.take(clear.size()), clear);  // all clear at the start
    EXPECT_EQ(client.take(alarm.size()), alarm);  // the alarm begins
    std::string next;
    do {  // repeated while it lasts, then all clear
        // If the simulator falls silent, take() gives up after 2 s and returns less than an alarm,
        // so the loop ends and the check after it fails instead of hanging.
        next = client.take(alarm.size());
    } while (next == alarm);
    EXPECT_EQ(next, clear);
    EXPECT_EQ(client.take(alarm.size()), alarm);  // the next period
    scenario.stop();
}

TEST_F(Sim, NodesLeaveTheNetworkAndJoinAgain)
{
    std::string error;
    // Without a network there is no node to take out.
    EXPECT_EQ(runner.run_line("leave 0002", error), ScriptRunner::Result::error);

    ASSERT_TRUE(network.load_text("node 0002 0001 00124B0000000003\npoint 01 09 00 00\n"
                                  "node 0003 0001 00124B0000000004\npoint 01 06 00 01\n",
                                  error))
        << error;
    sim.set_network(&network);
    RawClient client(sim);
    ASSERT_GE(client.fd, 0);
    const std::string gas = "0003:0001:00124B0000000004:01:01:06:00";
    const std::string presence = "0002:0001:00124B0000000003:01:01:09:00";
    const std::string failed = z("$WC:80:01");
    // The caller passes the exact length of the answer: take() would wait out its 2 s for a longer
    // one, and bytes beyond a shorter one would spoil the next answer.
    auto ask = [&](const std::string &request, size_t answer_size) {
        client.put(z(request));
        return client.take(answer_size);
    };
    // The list starts with the number of nodes, and a line feed stands before each node but not
    // after the last.
    const std::string whole = z("$WC:86:2\n" + presence + "\n" + gas);
    ASSERT_EQ(ask("$WC:04:", whole.size()), whole);

    ASSERT_EQ(runner.run_line("leave 3", error), ScriptRunner::Result::ok) << error;
    const std::string without = z("$WC:86:1\n" + presence);
    EXPECT_EQ(ask("$WC:04:", without.size()), without);
    EXPECT_EQ(ask("$WC:00:addr:0003", failed.size()), failed);
    EXPECT_EQ(ask("$WC:00:type:06-00", failed.size()), failed);
    EXPECT_EQ(ask("$WC:05:addr:0003-01", failed.size()), failed);
    // This send of 00 must fail without touching the stored data; the query after the node has
    // joined again still expects 01.
    EXPECT_EQ(ask("$WC:01:addr:0003-01:00", failed.size()), failed);
    // Leaving twice is no mistake; an unknown node is.
    EXPECT_EQ(runner.run_line("leave 0003", error), ScriptRunner::Result::ok) << error;
    EXPECT_EQ(runner.run_line("join 0009", error), ScriptRunner::Result::error);
    EXPECT_EQ(error, "join: no node 0009 in the network");
    for (const char *line : {"leave", "join 12345", "leave 3 4"})
        EXPECT_EQ(runner.run_line(line, error), ScriptRunner::Result::error) << line;

    // Back as it was, data included; the C++ interface does the same.
    ASSERT_EQ(runner.run_line("join 0003", error), ScriptRunner::Result::ok) << error;
    EXPECT_EQ(ask("$WC:04:", whole.size()), whole);
    const std::string data = z("$WC:84:0003:01:06:00:01");
    // The data is the 01 that was loaded, so neither the absence nor the refused send changed it.
    EXPECT_EQ(ask("$WC:05:type:06-00", data.size()), data);
    EXPECT_TRUE(sim.set_node_present(0x0002, false));
    const std::string gas_only = z("$WC:86:1\n" + gas);
    EXPECT_EQ(ask("$WC:04:", gas_only.size()), gas_only);
    EXPECT_TRUE(sim.set_node_present(0x0002, true));
    EXPECT_FALSE(sim.set_node_present(0x0009, true));
    EXPECT_EQ(ask("$WC:04:", whole.size()), whole);
    sim.set_network(nullptr);
    EXPECT_FALSE(sim.set_node_present(0x0002, false));
}

// A report the simulator sends is what the network answers from then on,
// already for a client that asks as soon as it hears the report.
TEST_F(Sim, TheNetworkKeepsWhatItsNodesReport)
{
    std::string error;
    ASSERT_TRUE(network.load_text("node 0002 0001 00124B0000000003\npoint 01 09 00 00\n"
                                  "node 0003 0001 00124B0000000004\npoint 01 06 00 00\n"
                                  "point 02 01 00 16\n",
                                  error))
        << error;
    sim.set_network(&network);
    // A registered client: it hears each report, then asks at once.
    RawClient client(sim);
    ASSERT_GE(client.fd, 0);
    client.put(z("$WC:02:"));
    ASSERT_EQ(client.take(10), z("$WC:80:00"));
    // Reads byte by byte up to the NUL, so the length need not be known and nothing of a following
    // message is taken.
    auto next_message = [&] {
        std::string text;
        for (std::string byte; text.empty() || text.back() != '\0'; text += byte)
            if ((byte = client.take(1)).empty())
                break;  // 2 s of silence
        return text;
    };

    // The rows build on each other, so their order matters. The third stores 1718 at point 02, and
    // the fourth expects to find it there after a report with another type. Likewise the 01 from
    // the first row is what the unknown point and unknown node rows read back.
    struct Case {
        const char *command;
        const char *report;  // what the client hears
        const char *query;  // what it then asks
        const char *answer;  // the data answer's payload
    } cases[] = {
        {"gas 0003 on", "0003:01:06:00:01", "addr:0003-01", "0003:01:06:00:01"},
        {"presence 0002 on", "0002:01:09:00:01", "type:09-00", "0002:01:09:00:01"},
        {"data 0003 02 01 00 17 18", "0003:02:01:00:1718", "addr:0003-02", "0003:02:01:00:1718"},
        // A report that names no point of the network changes nothing: another
        // node type at that point, an unknown point, an unknown node.
        {"data 0003 02 06 00 55", "0003:02:06:00:55", "addr:0003-02", "0003:02:01:00:1718"},
        {"data 0003 03 06 00 55", "0003:03:06:00:55", "type:06-00", "0003:01:06:00:01"},
        {"data 0009 01 06 00 55", "0009:01:06:00:55", "type:06-00", "0003:01:06:00:01"},
        {"gas 0003 off", "0003:01:06:00:00", "type:06-00", "0003:01:06:00:00"},
        {"data 0002 01 09 00", "0002:01:09:00:", "addr:0002-01", "0002:01:09:00:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(runner.run_line(c.command, error), ScriptRunner::Result::ok) << error;
        // Stops the test on a mismatch, because a lost or extra report would shift every later
        // read.
        ASSERT_EQ(next_message(), z(std::string("$WC:84:") + c.report));
        client.put(z(std::string("$WC:05:") + c.query));
        EXPECT_EQ(next_message(), z(std::string("$WC:84:") + c.answer));
    }
}

// A client that has read its handshake answer is registered for every
// observer: counted, and reached by the next event.
TEST_F(Sim, AClientIsRegisteredOnceItHasItsAnswer)
{
    // Many rounds, because a gap between sending the answer and registering the client would show
    // only now and then.
    for (int i = 0; i < 200; ++i) {
        RawClient client(sim);
        ASSERT_GE(client.fd, 0);
        client.put(z("$WC:02:"));
        ASSERT_EQ(client.take(10), z("$WC:80:00"));
        // Checked without wait_registered() on purpose: the count must already be right when the
        // answer has been read.
        ASSERT_EQ(sim.registered_count(), 1) << "round " << i;
        ASSERT_EQ(sim.send_data(0x0002, 0x01, 0x09, 0x00, {0x01}), 1) << "round " << i;
        ASSERT_EQ(client.take(24), z("$WC:84:0002:01:09:00:01"));
        ASSERT_EQ(sim.close_clients(), 1);
        // The old connection must be gone before the next round, or it could still be counted
        // there.
        ASSERT_TRUE(sim.wait_connections(0, seconds(2)));
    }
}
