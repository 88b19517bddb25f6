// SPDX-License-Identifier: MIT
// The watcher as a program against Debian's mosquitto, started on a private 127.x.y.z address
// and a free port with a configuration of the test's own (users, an ACL); the panels are played
// by mosquitto_pub and mosquitto_sub, a panel's loss by a client with a last will killed.
#include "loopback/loopback.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

using namespace std::chrono_literals;

namespace {

// A program of the test's, its standard output and error on pipes.
class Process
{
public:
    explicit Process(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out_pipe[2], err_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out_pipe[1]);
        close(err_pipe[1]);
        fds_[0] = out_pipe[0];
        fds_[1] = err_pipe[0];
    }

    ~Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }

    bool started() const { return pid_ > 0; }
    void signal(int sig) { kill(pid_, sig); }

    // Reads until pred() holds or both pipes end, at most `limit`.
    bool read_until(const std::function<bool()> &pred, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (fds_[0] < 0 && fds_[1] < 0))
                return false;
            pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
            if (poll(p, 2, int(left.count())) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                const ssize_t n = read(fds_[i], buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? out : err).append(buf, size_t(n));
                } else {
                    close(fds_[i]);
                    fds_[i] = -1;
                }
            }
        }
        return true;
    }

    bool has(const std::string &text) const { return out.find(text) != std::string::npos; }

    // Waits for the end, at most `limit`; the exit status, or -1.
    int wait(std::chrono::milliseconds limit = 10s)
    {
        read_until([] { return false; }, limit);  // to the end of both pipes
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out, err;

private:
    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
};

// A mosquitto of the test's own: users "watcher" (reads every panel) and "p1", "p2" (each its
// own topics, by the ACL's pattern), no anonymous clients.
class FleetBroker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::string(MOSQUITTO).empty() || std::string(MOSQUITTO_PASSWD).empty() ||
            std::string(MOSQUITTO_PUB).empty() || std::string(MOSQUITTO_SUB).empty())
            GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
        char tmpl[] = "/tmp/alarmfleet-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // A free port on an address of our own; mosquitto binds it right after.
        loopback::Listener probe = loopback::listen_tcp("auto", 0);
        ASSERT_GE(probe.fd, 0);
        host = probe.host;
        port = std::to_string(probe.port);
        close(probe.fd);

        for (const char *user : {"watcher", "p1", "p2"}) {
            // The first user creates the file, the others are added to it.
            std::vector<std::string> args = {MOSQUITTO_PASSWD, "-b", dir + "/passwd", user,
                                             std::string(user) + "-secret"};
            if (std::string(user) == "watcher")
                args.insert(args.begin() + 1, "-c");
            Process passwd(args);
            ASSERT_EQ(passwd.wait(), 0) << passwd.err;
        }
        write(dir + "/acl", "user watcher\ntopic read alarmpanel/#\n"
                            "pattern readwrite alarmpanel/%u/#\n");
        write(dir + "/watcher.pw", "watcher-secret\n");
        write(dir + "/wrong.pw", "not-the-secret\n");
        write(dir + "/mosquitto.conf", "listener " + port + " " + host +
                                           "\nallow_anonymous false\npassword_file " + dir +
                                           "/passwd\nacl_file " + dir +
                                           "/acl\npersistence false\nlog_dest stderr\n"
                                           // Started as root, mosquitto would read its files as
                                           // the user mosquitto: it stays who we are.
                                           "user " +
                                           user_name() + "\n");
        broker = std::make_unique<Process>(
            std::vector<std::string>{MOSQUITTO, "-c", dir + "/mosquitto.conf"});
        ASSERT_TRUE(broker->read_until([this] {
            return broker->err.find(" running") != std::string::npos;
        })) << broker->out
            << broker->err;
    }

    void TearDown() override
    {
        broker.reset();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    static std::string user_name()
    {
        const passwd *pw = getpwuid(geteuid());
        return pw ? pw->pw_name : "root";
    }

    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path) << text;
    }

    // mosquitto_pub as panel `user`: retained when asked, QoS 1, waited for.
    void publish(const std::string &user, const std::string &topic, const std::string &payload,
                 bool retain)
    {
        std::vector<std::string> args = {
            MOSQUITTO_PUB,    "-h", host, "-p", port,  "-u", user,   "-P",
            user + "-secret", "-q", "1",  "-t", topic, "-m", payload};
        if (retain)
            args.push_back("-r");
        Process pub(args);
        ASSERT_EQ(pub.wait(), 0) << pub.err;
    }

    std::vector<std::string> watcher_args(const std::string &password_file)
    {
        return {ALARMFLEET_PROGRAM, "--host",          host,          "--port", port, "--user",
                "watcher",          "--password-file", password_file, "--json"};
    }

    std::string dir, host, port;
    std::unique_ptr<Process> broker;
};

TEST_F(FleetBroker, WatcherSeesRetainedLiveAndWillThenSumsUpOnSigint)
{
    publish("p1", "alarmpanel/p1/availability", "online", true);
    publish("p1", "alarmpanel/p1/state", "armed_away", true);
    publish("p1", "alarmpanel/p1/trouble", "{not json", true);  // ignored
    publish("p1", "alarmpanel/p1/sensor/0003", R"({"kind":"gas","alarm":false,"present":true})",
            true);
    // p2 is played by a client whose last will says offline; it says online itself.
    Process p2({MOSQUITTO_SUB,
                "-h",
                host,
                "-p",
                port,
                "-u",
                "p2",
                "-P",
                "p2-secret",
                "-k",
                "5",
                "--will-topic",
                "alarmpanel/p2/availability",
                "--will-payload",
                "offline",
                "--will-retain",
                "--will-qos",
                "1",
                "-t",
                "alarmpanel/p2/set"});
    ASSERT_TRUE(
        broker->read_until([this] { return broker->err.find(" as auto-") != std::string::npos; }));
    publish("p2", "alarmpanel/p2/availability", "online", true);

    Process watcher(watcher_args(dir + "/watcher.pw"));
    ASSERT_TRUE(watcher.read_until([&] {
        return watcher.has(R"("panel":"p1","topic":"sensor/0003","retained":true)") &&
               watcher.has(
                   R"("panel":"p2","topic":"availability","retained":true,"value":"online")");
    })) << watcher.out
        << watcher.err;
    EXPECT_TRUE(watcher.has(R"("connected":true)"));
    EXPECT_TRUE(
        watcher.has(R"("panel":"p1","topic":"state","retained":true,"value":"armed_away")"));
    EXPECT_FALSE(watcher.has(R"("topic":"trouble")"));

    // A live event, and p2 written over by another panel: the ACL keeps p1 to its own topics.
    publish("p1", "alarmpanel/p2/state", "triggered", true);
    publish(
        "p1", "alarmpanel/p1/event",
        R"j({"event":"gas alarm: episode started (node 0003)","id":3,"time":"2027-01-03T20:47:30+00:00"})j",
        false);
    ASSERT_TRUE(watcher.read_until([&] {
        return watcher.has(
            R"("panel":"p1","topic":"event","retained":false,"value":{"event":"gas alarm)");
    })) << watcher.out;
    EXPECT_FALSE(watcher.has("triggered"));

    // p2 dies without a word: the broker publishes its will.
    p2.signal(SIGKILL);
    ASSERT_TRUE(watcher.read_until([&] {
        return watcher.has(
            R"("panel":"p2","topic":"availability","retained":false,"value":"offline")");
    })) << watcher.out;

    watcher.signal(SIGINT);
    EXPECT_EQ(watcher.wait(), 0) << watcher.err;
    const std::string last = watcher.out.substr(watcher.out.rfind("{\"time_ms\""));
    EXPECT_NE(last.find(R"("summary":{"panels":2,"online":1,"offline":1,"alarming":0)"),
              std::string::npos)
        << last;
    EXPECT_NE(last.find(R"("ignored":1,"events":1)"), std::string::npos) << last;
    EXPECT_EQ(watcher.err.find("secret"), std::string::npos);
}

TEST_F(FleetBroker, WrongPasswordEndsWithTheBrokersReason)
{
    Process watcher(watcher_args(dir + "/wrong.pw"));
    EXPECT_EQ(watcher.wait(), 1);
    EXPECT_NE(watcher.err.find("refused the connection"), std::string::npos) << watcher.err;
    EXPECT_EQ(watcher.err.find("not-the-secret"), std::string::npos);
}

TEST_F(FleetBroker, ReconnectsWhenTheBrokerComesBack)
{
    Process watcher(watcher_args(dir + "/watcher.pw"));
    ASSERT_TRUE(watcher.read_until([&] { return watcher.has(R"("connected":true)"); }))
        << watcher.out << watcher.err;
    broker.reset();  // killed: the watcher loses the connection
    ASSERT_TRUE(watcher.read_until([&] {
        return watcher.out.rfind(R"("connected":false)") > watcher.out.find(R"("connected":true)");
    })) << watcher.out;
    broker = std::make_unique<Process>(
        std::vector<std::string>{MOSQUITTO, "-c", dir + "/mosquitto.conf"});
    ASSERT_TRUE(
        broker->read_until([this] { return broker->err.find(" running") != std::string::npos; }));
    publish("p1", "alarmpanel/p1/availability", "online", true);
    // The back-off after one loss is 1 s, then 2 s: well within the bound.
    ASSERT_TRUE(watcher.read_until(
        [&] { return watcher.has(R"("panel":"p1","topic":"availability","retained":true)"); }, 15s))
        << watcher.out;
    watcher.signal(SIGTERM);
    EXPECT_EQ(watcher.wait(), 0);
}

}  // namespace
