// SPDX-License-Identifier: MIT
// Sending and receiving messages over real sockets; connecting.
#include "transport_p.h"

#include "loopback/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace meshlink;
using namespace std::chrono;

namespace {

// Two connected stream sockets: the library's end and the peer's.
struct Pair {
    gw_conn conn;
    int peer = -1;
    Pair()
    {
        int sv[2];
        // If socketpair fails, peer stays -1 and the destructor leaves it alone.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            conn.fd = sv[0];
            peer = sv[1];
        }
    }
    // A test that closes the peer itself must set it to -1. Otherwise this would close the same
    // number twice, perhaps after it had been given to another descriptor.
    ~Pair()
    {
        gw_close(conn);
        if (peer >= 0)
            close(peer);
    }
    // The ASSERT leaves only put() when the write falls short, not the test that called it.
    void put(const std::string &bytes) const
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Does one blocking read of at most 256 bytes. An empty string means end of stream or an
    // error, so a caller that expects more has to loop.
    std::string take() const
    {
        char buf[256];
        const ssize_t n = read(peer, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

// Appends the NUL that ends a message as a counted byte: "$WC:02:" has 7 characters and gives 8
// bytes.
std::string wire(const char *text)
{
    return std::string(text) + '\0';
}

}  // namespace

TEST(Send, PutsExactBytesOnTheWire)
{
    struct Case {
        uint32_t type;
        bool formatted;
        std::string payload;
        std::string expected;
    } cases[] = {
        {msg_register, false, "", wire("$WC:02:")},
        {msg_get_node, true, "addr:001A", wire("$WC:00:addr:001A")},
        {msg_send_node, true, "addr:0001-02:01AB", wire("$WC:01:addr:0001-02:01AB")},
        {msg_send_node, true, "addr:0001-02:", wire("$WC:01:addr:0001-02:")},
        {msg_send_node, true, "type:06-01:" + std::string(1022, 'A'),
         wire(("$WC:01:type:06-01:" + std::string(1022, 'A')).c_str())},
    };
    for (const Case &c : cases) {
        Pair p;
        // The payload goes through "%s", so it is never read as a format itself. A null format
        // sends the prefix alone.
        const ssize_t n = c.formatted ? gw_send(p.conn.fd, c.type, "%s", c.payload.c_str())
                                      : gw_send(p.conn.fd, c.type, nullptr);
        EXPECT_EQ(n, ssize_t(c.expected.size()));
        std::string got;
        // The longest case is 7 + 11 + 1022 characters and the NUL, 1041 bytes, so it takes at
        // least five reads of 256.
        while (got.size() < c.expected.size()) {
            const std::string more = p.take();
            ASSERT_FALSE(more.empty());
            got += more;
        }
        EXPECT_EQ(got, c.expected);
    }
    Pair p;
    // A null message returns 0 and must write nothing: the take() below would otherwise find its
    // bytes before the next message.
    EXPECT_EQ(gw_message_send(p.conn.fd, nullptr), 0);
    // 0x1A prints as 001A, so the message is 16 characters and the NUL, 17 bytes.
    EXPECT_EQ(gw_send(p.conn.fd, msg_get_node, "addr:%04X", 0x1Au), 17);
    EXPECT_EQ(p.take(), wire("$WC:00:addr:001A"));
}

TEST(Send, ToAClosedPeerFailsWithoutSignal)
{
    // The default action of SIGPIPE would end this test process.
    Pair p;
    close(p.peer);
    p.peer = -1;
    // Either 0 or a negative result counts as failure here; what matters as well is that the
    // process survives both sends.
    EXPECT_LE(gw_send(p.conn.fd, msg_unregister, nullptr), 0);
    EXPECT_LE(gw_send(p.conn.fd, msg_unregister, nullptr), 0);
}

TEST(Receive, ReassemblesSplitMessagesAndKeepsBackToBackOnes)
{
    Pair p;
    gw_message m;
    p.put("$WC:84:00");
    // The explicit length keeps the embedded NULs: 15 bytes end the first message, 12 are the
    // second, and 5 begin a third. Without it the string would stop at the first NUL.
    p.put(std::string("01:01:06:00:01\0$WC:85:0005\0$WC:8", 32));
    ASSERT_EQ(gw_receive(p.conn, m, 2000), gw_ok);
    EXPECT_EQ(m.type, 0x84u);
    EXPECT_EQ(m.payload, "0001:01:06:00:01");
    // The second message came in the same read and is not lost.
    ASSERT_EQ(gw_receive(p.conn, m, 2000), gw_ok);
    EXPECT_EQ(m.type, 0x85u);
    EXPECT_EQ(m.payload, "0005");
    // Completes the "$WC:8" left over from the earlier read to "$WC:81:", a message with an empty
    // payload.
    p.put(wire("1:"));
    ASSERT_EQ(gw_receive(p.conn, m, 2000), gw_ok);
    EXPECT_EQ(m.type, 0x81u);
    EXPECT_EQ(m.payload, "");
}

TEST(Receive, SilenceDropsOnlyThePartialMessage)
{
    Pair p;
    gw_message m;
    p.put("$WC:84:0001:01");
    EXPECT_EQ(gw_receive(p.conn, m, 200), gw_timeout);
    EXPECT_FALSE(p.conn.rx.has_partial());
    // Had the partial text been kept, this message would be glued to it and come out as type 0x84.
    p.put(wire("$WC:80:01"));
    ASSERT_EQ(gw_receive(p.conn, m, 2000), gw_ok);
    EXPECT_EQ(m.type, 0x80u);
    EXPECT_EQ(m.payload, "01");
    // Nothing at all within the time-out.
    EXPECT_EQ(gw_receive(p.conn, m, 50), gw_timeout);
}

TEST(Receive, ErrorsEndTheExchange)
{
    {
        Pair p;
        gw_message m;
        // Complete and ended by its NUL, but with the prefix $WD where the other messages have
        // $WC.
        p.put(wire("$WD:80:00"));
        EXPECT_EQ(gw_receive(p.conn, m, 2000), gw_error);
    }
    {
        Pair p;
        gw_message m;
        p.put("$WC:80");
        // The stream ends in the middle of a message, which must read as an error and not as a
        // time-out.
        close(p.peer);
        p.peer = -1;
        EXPECT_EQ(gw_receive(p.conn, m, 2000), gw_error);
    }
    {
        // Past 64 KiB without a NUL: an error, not growth without end.
        Pair p;
        gw_message m;
        const std::string chunk(8192, 'x');
        // Writes from a second thread because the socket buffer may fill up before the limit is
        // reached; send would then block until gw_receive reads.
        std::thread writer([&] {
            // The <= takes the total past the limit: with 65536 it sends 9 chunks, 73728 bytes.
            for (size_t sent = 0; sent <= max_message_size; sent += chunk.size()) {
                if (send(p.peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                    break;
            }
        });
        EXPECT_EQ(gw_receive(p.conn, m, 2000), gw_error);
        // Wakes a writer still blocked in send once nobody reads any more; without it join could
        // wait forever. MSG_NOSIGNAL turns the broken pipe into an error that ends the loop.
        shutdown(p.conn.fd, SHUT_RDWR);
        writer.join();
    }
}

TEST(Connect, Failures)
{
    // 0.0.0.0 and unknown text give no connection at once.
    EXPECT_EQ(gw_connect("0.0.0.0", 17239, 3000), -1);
    EXPECT_EQ(gw_connect("", 17239, 3000), -1);
    EXPECT_EQ(gw_connect(nullptr, 17239, 3000), -1);
    EXPECT_EQ(gw_connect("no-such-host.invalid", 17239, 3000), -1);

    // Nothing listens: refused as soon as the refusal arrives.
    loopback::Listener l = loopback::listen_tcp("auto", 0);
    ASSERT_GE(l.fd, 0);
    const uint16_t port = l.port;
    close(l.fd);
    const auto start = steady_clock::now();
    EXPECT_EQ(gw_connect(l.host.c_str(), port, 3000), -1);
    // Below the 3000 ms time-out, so a refusal that was only noticed by timing out fails the test.
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
}

TEST(Connect, TimesOutWhenTheServerDoesNotAnswer)
{
    // A listener whose queue is full lets further connection attempts hang.
    loopback::Listener l = loopback::listen_tcp("auto", 0, 0);
    ASSERT_GE(l.fd, 0);
    std::vector<int> fillers;
    int fd = -1;
    // Nothing accepts, so each connection that succeeds stays open in fillers and keeps its place
    // in the queue. Eight tries are the ceiling.
    for (int i = 0; i < 8; ++i) {
        fd = gw_connect(l.host.c_str(), l.port, 300);
        if (fd < 0)
            break;
        fillers.push_back(fd);
    }
    // Still a valid descriptor if all eight attempts succeeded.
    EXPECT_EQ(fd, -1) << "the listen queue never filled";
    for (int f : fillers)
        close(f);
    close(l.fd);
}

TEST(Connect, ResolvesNamesAndConnects)
{
    loopback::Listener l = loopback::listen_tcp("auto", 0);
    ASSERT_GE(l.fd, 0);
    in_addr a{};
    EXPECT_TRUE(resolve_host("localhost", a));
    EXPECT_TRUE(resolve_host(l.host.c_str(), a));
    // Succeeds without an accept, since the kernel completes the handshake for a queued
    // connection.
    const int fd = gw_connect(l.host.c_str(), l.port, 3000);
    ASSERT_GE(fd, 0);
    set_keepalive(fd, 3, 2, 3);
    // Starts at 0, so the 1 expected below must come from the socket. Only the switch is checked,
    // not the three keep-alive numbers.
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_EQ(on, 1);
    close(fd);
    close(l.fd);
}
