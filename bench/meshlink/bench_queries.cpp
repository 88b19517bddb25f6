// SPDX-License-Identifier: MIT
#include "bench_queries.h"

#include "meshlink/meshlink.h"
#include "node_p.h"

#include "gateway_sim.h"
#include "network.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace meshlink_bench {

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double thread_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The same exchange as meshlink_getNode_byAddr with nothing but socket calls:
// connect, send the request with its NUL, receive up to the reply's NUL, close.
bool bare_exchange(const sockaddr_in &sa, const std::string &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
    char buf[2000];
    while (ok) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            ok = false;
        else if (buf[n - 1] == '\0')
            break;
    }
    close(fd);
    return ok;
}

const char kNetwork[] = "node 0000 0000 00124B0000000001\npoint 01 F1 00 -\n"
                        "node 0002 0001 00124B0000000003\npoint 01 09 00 00\n"
                        "node 0003 0001 00124B0000000004\npoint 01 06 00 00\n";

}  // namespace

std::vector<Figure> query_round_trip(int rounds)
{
    gateway_sim::Network network;
    gateway_sim::GatewaySim sim;
    std::string error;
    if (!network.load_text(kNetwork, error))
        return {};
    sim.set_request_handler(
        [&network](uint32_t type, const std::string &payload, gateway_sim::Exchange &out) {
            return network.answer(type, payload, out);
        });
    if (!sim.start("auto", 17239, &error)) {
        std::fprintf(stderr, "bench: simulator: %s\n", error.c_str());
        return {};
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(17239);
    inet_pton(AF_INET, sim.host().c_str(), &sa.sin_addr);
    const std::string request("$WC:00:addr:0002", sizeof "$WC:00:addr:0002");

    std::vector<double> library, bare;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {  // interleaved, so both see the same conditions
        auto t = Clock::now();
        meshlink_node *n = meshlink_getNode_byAddr(sim.host().c_str(), 2);
        library.push_back(micros(Clock::now() - t));
        failures += n == nullptr;
        meshlink_delete_node(n);
        t = Clock::now();
        failures += !bare_exchange(sa, request);
        bare.push_back(micros(Clock::now() - t));
        sim.clear_received();
    }
    if (failures)
        std::fprintf(stderr, "bench: %d query round trips failed\n", failures);
    return {
        {"query round trip p50", percentile(library, 0.5), "bare connect/send/recv/close p50",
         percentile(bare, 0.5), "us", "ratio <= 1.2"},
        {"query round trip p99", percentile(library, 0.99), "bare connect/send/recv/close p99",
         percentile(bare, 0.99), "us", "-"},
    };
}

std::vector<Figure> node_list_decode(double seconds)
{
    // 1000 nodes of two points each, as a gateway lists them.
    std::string payload = "3E8";
    for (int i = 0; i < 1000; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "\n%04X:%04X:00124B00%08X:02:01:%02X:00:02:01:00", i,
                      i % 7, i, i % 2 ? 6 : 9);
        payload += line;
    }

    // Library and reference take turns in slices of about 50 ms of this
    // thread's processor time (the work is all processor; other load on the
    // machine does not count, and a change of the machine's speed during the
    // run falls on both alike), until each has had `seconds`.
    struct Side {
        long records = 0;
        double seconds = 0;
    };
    auto slice = [](Side &side, auto round) {
        const double start = thread_seconds();
        double now;
        do {
            side.records += round();
            now = thread_seconds();
        } while (now - start < 0.05);
        side.seconds += now - start;
    };
    auto decode = [&payload] {
        meshlink_node *list = nullptr;
        const int n = meshlink::node_list_parse(payload.c_str(), &list);
        meshlink_delete_node_list(list, n);
        return n;
    };
    // The everyday way to cut text into lines: std::getline into one reused
    // string, empty lines skipped.
    auto split = [&payload] {
        std::istringstream in(payload);
        std::string line;
        long lines = 0;
        while (std::getline(in, line))
            lines += !line.empty();
        return lines - 1;  // the count line is not a record
    };
    Side lib, ref;
    while (lib.seconds < seconds || ref.seconds < seconds) {
        slice(lib, decode);
        slice(ref, split);
    }
    const double library = static_cast<double>(lib.records) / lib.seconds;
    const double reference = static_cast<double>(ref.records) / ref.seconds;
    return {{"1000-node list decode", library, "std::getline cutting it into lines", reference,
             "records/s", "ratio >= 0.3"}};
}

}  // namespace meshlink_bench
