// SPDX-License-Identifier: MIT
// The meshlink tool against the simulated gateway with the sample network:
// one test per command, checking what it prints and its exit status.
#include "gateway_sim.h"
#include "loopback/loopback.h"
#include "network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. It hands the test's own environment to the child.
extern char **environ;

using namespace std::chrono_literals;

namespace {

// A running meshlink process with its standard output and error on pipes.
class Tool
{
public:
    // Starts the child at once. If a pipe or the spawn fails, pid_ stays -1 and finish() reports
    // -1.
    explicit Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), MESHLINK_TOOL);
        std::vector<char *> argv;
        // By reference, because argv must point into the strings of `args` itself; those must not
        // change or move until the spawn is done.
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out_pipe[2], err_pipe[2];
        // Close-on-exec keeps the child from inheriting the original pipe ends. The copies that
        // dup2 makes on 1 and 2 do not carry the flag and stay open.
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
        if (posix_spawn(&pid_, MESHLINK_TOOL, &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop its write ends, or the pipes would never report their end after the
        // child exits.
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }

    // Also covers a test that a failed ASSERT leaves early: the child is killed and reaped instead
    // of running on.
    ~Tool()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_fd_, err_fd_})
            if (fd >= 0)
                close(fd);
    }

    // Reads until `pred(out, err)` holds or both pipes end, at most `limit`.
    template <class Pred>
    bool read_until(Pred pred, std::chrono::milliseconds limit = 10s)
    {
        // Fixed once, so that output arriving in small pieces cannot stretch the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Checked before each wait, so output collected earlier can satisfy it without any new
        // input.
        while (!pred(out, err)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (out_fd_ < 0 && err_fd_ < 0))
                return false;
            // poll skips a negative descriptor and clears its revents, so a pipe that has ended
            // can stay in the array.
            pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides.
            if (poll(p, 2, static_cast<int>(left.count())) <= 0)
                continue;
            drain(p[0], out_fd_, out);
            drain(p[1], err_fd_, err);
        }
        return true;
    }

    // Waits for the end of the process (bounded) and returns its exit status,
    // or -1.
    int finish(std::chrono::milliseconds limit = 15s)
    {
        // A predicate that never holds reads both pipes to their end. Reading them together also
        // keeps the child from blocking on a full one.
        read_until([](const std::string &, const std::string &) { return false; }, limit);
        if (pid_ <= 0)
            return -1;
        int status = 0;
        // The pipes can end just before the process does, so the exit status gets up to 2 s more,
        // on top of `limit`.
        for (auto deadline = std::chrono::steady_clock::now() + 2s;;) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            poll(nullptr, 0, 10);  // the pipes have ended; the exit follows at once
        }
        // The child is reaped and its pid may be reused, so the destructor must not signal it.
        pid_ = -1;
        // Death by a signal follows the shell's convention: SIGKILL, 9, gives 137, which cannot be
        // mistaken for the tool's own 0, 1 or 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Needs a running child: with pid_ at -1, kill would address every process the caller may
    // signal.
    void signal(int sig) { kill(pid_, sig); }

    // Everything read so far. Nothing is removed, so predicates and comparisons see the output
    // from its start.
    std::string out, err;

private:
    // Reads at most one buffer per poll; what is left makes the next poll return at once. `fd` is
    // a reference so that the end of a pipe can be recorded as -1.
    static void drain(const pollfd &p, int &fd, std::string &into)
    {
        // POLLHUP counts too: a closed pipe with no data left may report only that, and the read
        // of 0 bytes then closes it.
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
};

struct Result {
    // The exit status, or -1 if the tool did not start or did not end in time.
    int status;
    std::string out;
    std::string err;
};

Result run(std::vector<std::string> args)
{
    Tool t(std::move(args));
    const int status = t.finish();
    return {status, t.out, t.err};
}

// Counts newlines, so a last line without one is not counted: "a\nb" gives 1.
int lines(const std::string &s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// googletest builds a new fixture for each test, so the data one test sends is not there for the
// next.
class MeshlinkTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(network.load_file(SAMPLE_NETWORK, error)) << error;
        // Set before start(), so that the first request already finds the network behind it.
        sim.set_request_handler(
            [this](uint32_t type, const std::string &payload, gateway_sim::Exchange &out) {
                return network.answer(type, payload, out);
            });
        ASSERT_TRUE(sim.start("auto", 17239, &error)) << error;
    }

    Result tool(std::vector<std::string> args)
    {
        // Options may come before the command, so the host can be put in front of whatever a test
        // passes.
        args.insert(args.begin(), {"--host", sim.host()});
        return run(std::move(args));
    }

    // Declared before `sim` and so destroyed after it: the request handler uses the network for as
    // long as the simulator exists.
    gateway_sim::Network network;
    gateway_sim::GatewaySim sim;
};

TEST_F(MeshlinkTool, Nodes)
{
    Result r = tool({"nodes"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "ADDR AUX  IDENT            POINTS");
    // The header and six nodes.
    EXPECT_EQ(lines(r.out), 7);
    EXPECT_NE(r.out.find("\n0002 0001 00124B0000000003 01:09:00\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    r = tool({"nodes", "--json"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 tests for a prefix, here the first node and the start of a second one.
    EXPECT_EQ(r.out.rfind("[{\"addr\":0,\"aux\":0,\"ident\":\"00124B0000000001\",\"point_count\":1,"
                          "\"points\":[[1,241,0]]},{",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(lines(r.out), 1);
}

TEST_F(MeshlinkTool, Node)
{
    Result r = tool({"node", "0003"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ADDR AUX  IDENT            POINTS\n0003 0001 00124B0000000004 01:06:00\n");

    r = tool({"node", "--type", "security", "--sel", "0", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"addr\":2,\"aux\":1,\"ident\":\"00124B0000000003\",\"point_count\":1,"
                     "\"points\":[[1,9,0]]}\n");

    // 77 is a valid hex address that the sample network does not have, so this is a failed query
    // with status 1 and not a usage error.
    r = tool({"node", "77"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err), 1);
    EXPECT_EQ(r.err.rfind("meshlink: ", 0), 0u) << r.err;
}

TEST_F(MeshlinkTool, Data)
{
    Result r = tool({"data", "4", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "16\n");

    // No --sel here, so the default selector 0 is used.
    r = tool({"--json", "data", "--type", "02"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"len\":1,\"data\":\"2D\"}\n");

    r = tool({"data", "4", "9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1);
}

TEST_F(MeshlinkTool, Send)
{
    Result r = tool({"send", "0003", "01", "01FF"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(sim.wait_message(0x01, 5s));
    // run_send looks the node up before it sends, so the last message received is the send itself.
    EXPECT_EQ(sim.received().back().text, "$WC:01:addr:0003-01:01FF");
    // The simulated network keeps what was sent, so reading the point back shows that the bytes
    // arrived.
    EXPECT_EQ(tool({"data", "3", "1"}).out, "01FF\n");

    // Type and selector 0 lead to node 3, as the read that follows confirms.
    r = tool({"send", "--type", "gas", "--json", "00"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"sent\":1}\n");
    EXPECT_EQ(tool({"data", "3", "1"}).out, "00\n");

    // A node that does not exist: nothing is sent.
    sim.clear_received();
    // Once by address and once by type, as each form has its own lookup call.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"send", "0009", "01", "01"},
          std::vector<std::string>{"send", "--type", "smoke", "01"}}) {
        r = tool(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(lines(r.err), 1) << args[1];
    }
    // The lookups may be recorded as well; only type 0x01, the send message seen above, must be
    // missing.
    for (const auto &m : sim.received())
        EXPECT_NE(m.type, 0x01u) << m.text;

    // 1024 digits are 512 bytes, one more than the tool accepts.
    r = tool({"send", "3", "1", std::string(1024, 'A')});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err), 1);
    r = tool({"send", "3", "1", "0G"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err), 1);
}

TEST_F(MeshlinkTool, Watch)
{
    Tool t({"--host", sim.host(), "watch"});
    // The tool prints this line only after meshlink_register has succeeded.
    ASSERT_TRUE(t.read_until([](const std::string &, const std::string &err) {
        return err.find("watching") != std::string::npos;
    }));
    // Events sent before the simulator counts the client as registered could miss it.
    ASSERT_TRUE(sim.wait_registered(1, 5s));
    sim.send_data(0x0002, 0x01, 0x09, 0x00, {0x01});
    sim.send_message(0x85, "0005");
    ASSERT_TRUE(t.read_until([](const std::string &out, const std::string &) {
        return lines(out) >= 2;
    })) << t.out;
    EXPECT_EQ(t.out,
              "data addr=0002 desc0=01 type=09(security) desc2=00 data=01\naddr addr=0005\n");

    // An interrupt is the normal way to end a watch, hence status 0.
    t.signal(SIGINT);
    EXPECT_EQ(t.finish(), 0) << t.err;
    EXPECT_TRUE(sim.wait_message(0x03, 5s));  // unregistered on the way out
    EXPECT_TRUE(sim.wait_registered(0, 5s));
}

TEST_F(MeshlinkTool, WatchEndsWhenTheGatewayCloses)
{
    Tool t({"--json", "--host", sim.host(), "watch"});
    ASSERT_TRUE(t.read_until([](const std::string &, const std::string &err) {
        return err.find("watching") != std::string::npos;
    }));
    // An event without data bytes: "len" is 0 and "data" an empty string, but both are still
    // printed.
    sim.send_data(0x0003, 0x01, 0x06, 0x00, {});
    ASSERT_TRUE(
        t.read_until([](const std::string &out, const std::string &) { return lines(out) >= 1; }));
    EXPECT_EQ(t.out,
              "{\"event\":\"data\",\"addr\":3,\"desc0\":1,\"node_type\":6,\"type_name\":\"gas\","
              "\"desc2\":0,\"len\":0,\"data\":\"\"}\n");
    // Closing the connection reaches the tool's closed callback, which makes run_watch return a
    // failure.
    sim.close_clients();
    EXPECT_EQ(t.finish(), 1);
    // A search and not a comparison, because stderr also holds the "watching" line and main may
    // append a cause.
    EXPECT_NE(t.err.find("ended the registration"), std::string::npos) << t.err;
}

TEST(MeshlinkToolUsage, HelpAtEveryLevel)
{
    // The empty string stands for the tool's own help, without a command.
    for (const char *cmd : {"", "nodes", "node", "data", "send", "watch"}) {
        SCOPED_TRACE(cmd);
        Result r = *cmd ? run({cmd, "--help"}) : run({"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: meshlink", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(MeshlinkToolUsage, ErrorsAreOneLine)
{
    // Status 2 is wrong usage, found without a gateway: "10000" is above FFFF, and "data 1" lacks
    // its point. Status 1 is a call that failed.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"nodes", "--bogus"}, 2},
        {{"node"}, 2},
        {{"node", "10000"}, 2},
        {{"data", "1"}, 2},
        {{"node", "--type", "nonsense"}, 2},
        {{"send", "1", "1"}, 2},
        {{"--host"}, 2},
        // Nothing listens there: the calls fail.
        {{"--host", loopback::random_loopback_host(), "nodes"}, 1},
        {{"--host", loopback::random_loopback_host(), "watch"}, 1},
        {{"--host", loopback::random_loopback_host(), "send", "1", "1", "00"}, 1},
    };
    for (const Case &c : cases) {
        // The last argument labels the case. The empty list needs its own label, since back()
        // requires an element.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        // Errors go to stderr alone, so a script reading stdout gets nothing it could take for a
        // result.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("meshlink: ", 0), 0u) << r.err;
    }
}

}  // namespace
