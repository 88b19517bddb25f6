// SPDX-License-Identifier: MIT
// The simulator under abuse: a client that stops reading, a client that
// sends without end, a full descriptor table.
#include "gateway_sim.h"
#include "raw_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gateway_sim;
using namespace std::chrono;

namespace {

class Abuse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        // Node data requests are answered.
        sim.set_request_handler([](uint32_t type, const std::string &, Exchange &out) {
            if (type != 0x05)
                return false;
            out.reply_type = 0x84;
            out.reply_payload = "0003:01:06:00:01";
            return true;
        });
    }

    // A client that registered; `rcvbuf` as RawClient's.
    std::unique_ptr<RawClient> registered(int rcvbuf = 0)
    {
        auto c = std::make_unique<RawClient>(sim, rcvbuf);
        c->put(z("$WC:02:"));
        EXPECT_EQ(c->take(10), z("$WC:80:00"));
        return c;
    }

    // One request on a fresh connection; how long the answer took.
    milliseconds query_time()
    {
        const auto start = steady_clock::now();
        RawClient q(sim);
        q.put(z("$WC:05:addr:0003-01"));
        const std::string answer = z("$WC:84:0003:01:06:00:01");
        EXPECT_EQ(q.take(answer.size()), answer);
        return duration_cast<milliseconds>(steady_clock::now() - start);
    }

    GatewaySim sim;
};

// CPU time of the whole process.
milliseconds cpu_time()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return milliseconds(ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000 +
                        ru.ru_stime.tv_sec * 1000 + ru.ru_stime.tv_usec / 1000);
}

}  // namespace

TEST_F(Abuse, AClientThatStopsReadingDelaysNobodyAndIsDropped)
{
    auto stuck = registered(4096);
    auto reader = registered();
    ASSERT_TRUE(sim.wait_registered(2, seconds(2)));
    // Far more than the stuck client's socket takes, less than its queue.
    const std::string event = z("$WC:84:0002:01:09:00:" + std::string(16 * 1024, '0'));
    const auto start = steady_clock::now();
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(sim.send_raw(event), 2);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));  // sending never waits for a client
    // The reading client gets every event, and queries are answered at once.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(reader->take(event.size()), event) << i;
    EXPECT_LT(query_time(), milliseconds(1000));
    // The stuck client is dropped after its 3 s, the reader stays.
    ASSERT_TRUE(sim.wait_connections(1, seconds(6)));
    EXPECT_GE(steady_clock::now() - start, GatewaySim::client_stuck_limit - milliseconds(100));
    EXPECT_EQ(sim.registered_count(), 1);
    EXPECT_EQ(sim.send_message(0x85, "0001"), 1);
    EXPECT_EQ(reader->take(12), z("$WC:85:0001"));
}

TEST_F(Abuse, AClientWhoseQueueOverflowsIsDroppedAtOnce)
{
    auto stuck = registered(4096);
    ASSERT_TRUE(sim.wait_registered(1, seconds(2)));
    const std::string event = z("$WC:84:0002:01:09:00:" + std::string(60 * 1024, '0'));
    const auto start = steady_clock::now();
    for (size_t sent = 0; sent < 2 * GatewaySim::max_client_output; sent += event.size())
        sim.send_raw(event);
    ASSERT_TRUE(sim.wait_connections(0, seconds(2)));
    EXPECT_LT(steady_clock::now() - start, GatewaySim::client_stuck_limit);
}

TEST_F(Abuse, TheHistoryOfReceivedMessagesIsBounded)
{
    RawClient client(sim);
    const std::string big = "$WC:7E:" + std::string(1000, 'x');
    std::string burst;
    for (int i = 0; i < 100; ++i)
        burst += z(big);
    constexpr size_t n = 6000;  // 6 MB of messages
    for (size_t i = 0; i < n / 100; ++i)
        client.put(burst);
    client.put(z("$WC:7F:last"));
    ASSERT_TRUE(sim.wait_received(n + 1, seconds(20)));
    EXPECT_EQ(sim.received_count(), n + 1);
    const auto kept = sim.received();
    size_t bytes = 0;
    for (const Received &r : kept)
        bytes += r.text.size();
    EXPECT_LE(kept.size(), GatewaySim::history_limit);
    EXPECT_LE(bytes, GatewaySim::history_bytes_limit);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().text, "$WC:7F:last");
    EXPECT_TRUE(sim.wait_message(0x7F, milliseconds(0)));
}

TEST_F(Abuse, AFullDescriptorTableNeitherSpinsNorStopsService)
{
    auto client = registered();
    ASSERT_TRUE(sim.wait_registered(1, seconds(2)));

    // Room for a few more descriptors only: a connection waits in the
    // listener's queue, then the table is filled.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    std::vector<int> filler;
    for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_EQ(connect_to(sim, waiting), waiting);  // queued by the kernel

    // The simulator finds no descriptor for the waiting connection and
    // backs off instead of trying again at once.
    const auto until = steady_clock::now() + seconds(2);
    while (sim.accept_failures() == 0 && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    const int failures = sim.accept_failures();
    ASSERT_GT(failures, 0);
    const auto cpu_before = cpu_time();
    const auto wall_before = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(500));
    const auto cpu = cpu_time() - cpu_before;
    const auto wall = duration_cast<milliseconds>(steady_clock::now() - wall_before);
    EXPECT_LT(sim.accept_failures() - failures, 20);
    EXPECT_LT(cpu, wall / 4) << "the simulator spins";
    // The registered client is still served.
    EXPECT_EQ(sim.send_message(0x85, "0001"), 1);
    EXPECT_EQ(client->take(12), z("$WC:85:0001"));

    // With descriptors free again, the waiting connection is accepted.
    for (int fd : filler)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(sim.wait_connections(2, seconds(3)));
    close(waiting);
}
