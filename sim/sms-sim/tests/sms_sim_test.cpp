// SPDX-License-Identifier: MIT
// The simulator's commands, its log format and the sms-sim program itself.
#include "smssim/commands.h"
#include "smssim/json_line.h"
#include "smssim/simulator.h"
#include "smssim/terminal_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

// A plain client connection to the simulator.
class Client
{
public:
    explicit Client(const std::string &host, uint16_t port = 29255)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads until `want` bytes came, the peer closed, or 5 s passed.
    std::string read(size_t want)
    {
        std::string got;
        const auto deadline = steady_clock::now() + seconds(5);
        while (got.size() < want && steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The sms-sim program with pipes on its standard input and output.
class Program
{
public:
    // Starts it on a random loopback address; nofile > 0 limits its descriptor table.
    explicit Program(std::vector<std::string> args, rlim_t nofile = 0)
    {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        args.insert(args.begin(), {SMS_SIM, "--host", "auto"});
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            if (nofile > 0) {
                const rlimit limit{nofile, nofile};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            execv(SMS_SIM, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
        char host[64];
        const std::string first = line();
        if (std::sscanf(first.c_str(), "listening on %63[0-9.]:29255", host) == 1)
            host_ = host;
    }
    ~Program()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (output_)
            fclose(output_);
        close(input_);
    }
    const std::string &host() const { return host_; }
    pid_t pid() const { return pid_; }
    // The next line of its standard output ("" at its end).
    std::string line()
    {
        char buf[512];
        return output_ && fgets(buf, sizeof buf, output_) ? buf : "";
    }
    // Sends "quit" and returns the exit status.
    int quit()
    {
        const std::string quit = "quit\n";
        if (write(input_, quit.data(), quit.size()) != ssize_t(quit.size()) ||
            waitpid(pid_, &status_, 0) != pid_)
            return -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE *output_ = nullptr;
    std::string host_;
    int status_ = -1;
};

// CPU time the process has used so far, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

TEST(SmsSim, AnswersAndPushes)
{
    smssim::Simulator sim;
    ASSERT_TRUE(sim.start());
    Client receiver(sim.host());
    ASSERT_TRUE(receiver.connected());
    ASSERT_TRUE(sim.wait_receivers(1, seconds(5)));

    std::string message;
    // "now": the daemon's receive time, without a "-" that would move the fields.
    const std::string at = smssim::receive_time(std::time(nullptr));
    ASSERT_EQ(smssim::run_command(sim, "sms 10086 now hello there", &message),
              smssim::CommandResult::Ok);
    EXPECT_EQ(message, "pushed to 1 receiver(s)");
    ASSERT_EQ(smssim::run_command(sim, "raw a\\x2db\\r\\n", &message), smssim::CommandResult::Ok);
    const std::string want = "$GS:66:10086-" + at + "-hello there\na-b\r\n";
    const std::string got = receiver.read(want.size());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, 13), "$GS:66:10086-");
    EXPECT_EQ(got.find('-', 13), 13 + at.size());
    EXPECT_EQ(at.find('-'), std::string::npos);
    EXPECT_EQ(at.size(), 19u);

    struct Case {
        const char *command;
        std::string request, answer;
    } cases[] = {
        {"mode normal", "$GS:1:10086-a-b\n", "$GS:65:0\n"},
        {"mode refuse", "$GS:1:10086-x\n", "$GS:65:1\n"},
        {"mode nolf", "$GS:1:10086-x\n", "$GS:65:0"},
        {"mode normal", "$GS:1:no dash\n", "$GS:65:1\n"},
        // One number of its own: the others keep the mode of all.
        {"mode refuse 200", "$GS:1:200-x\n", "$GS:65:1\n"},
        {"mode normal", "$GS:1:10086-x\n", "$GS:65:0\n"},
        {"mode normal", "$GS:1:200-x\n", "$GS:65:1\n"},
        {"mode normal 200", "$GS:1:200-x\n", "$GS:65:0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(smssim::run_command(sim, c.command, &message), smssim::CommandResult::Ok);
        Client sender(sim.host());
        sender.send(c.request);
        EXPECT_EQ(sender.read(c.answer.size()), c.answer);
    }
    ASSERT_EQ(sim.sms().size(), 7u);  // the request without a dash is no SMS
    EXPECT_EQ(sim.sms()[0].phone, "10086");
    EXPECT_EQ(sim.sms()[0].text, "a-b");
    EXPECT_EQ(sim.sms()[1].mode, smssim::Mode::Refuse);
    EXPECT_EQ(sim.sms()[5].mode, smssim::Mode::Refuse);
}

TEST(SmsSim, CommandErrors)
{
    smssim::Simulator sim;
    std::string message;
    for (const char *bad : {"sms onlyone", "raw \\q", "raw \\x4", "mode loud", "trickle x",
                            "wait -1", "wait-receivers", "frobnicate"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(smssim::run_command(sim, bad, &message), smssim::CommandResult::Error);
        EXPECT_FALSE(message.empty());
    }
    EXPECT_EQ(smssim::run_command(sim, "# comment", &message), smssim::CommandResult::Ok);
    EXPECT_EQ(smssim::run_command(sim, "", &message), smssim::CommandResult::Ok);
    EXPECT_EQ(smssim::run_command(sim, "quit", &message), smssim::CommandResult::Quit);
}

TEST(SmsSim, JsonStrings)
{
    EXPECT_EQ(smssim::json_string("plain"), "\"plain\"");
    EXPECT_EQ(smssim::json_string("a\"b\\c\n\r\t"), "\"a\\\"b\\\\c\\n\\r\\t\"");
    EXPECT_EQ(smssim::json_string("\x01"), "\"\\u0001\"");
    EXPECT_EQ(smssim::json_string("\xe4\xbd\xa0"), "\"\xe4\xbd\xa0\"");  // valid UTF-8 kept
    EXPECT_EQ(smssim::json_string("\xc4\xe3"), "\"\\u00c4\\u00e3\"");  // GBK bytes escaped
}

TEST(SmsSimProgram, PrintsAndLogsEverySms)
{
    char dirTemplate[] = "/tmp/sms-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string logFile = std::string(dirTemplate) + "/sms.jsonl";
    {
        Program sim({"--log", logFile});
        ASSERT_FALSE(sim.host().empty());
        {
            Client sender(sim.host());
            ASSERT_TRUE(sender.connected());
            sender.send("$GS:1:13800138000-Gas \"leaking\"!!!\n");
            EXPECT_EQ(sender.read(9), "$GS:65:0\n");
        }
        EXPECT_EQ(sim.line(), "SMS to 13800138000: Gas \"leaking\"!!!\n");
        {
            // A peer's escape sequences, bell and backspace never reach the terminal.
            Client sender(sim.host());
            ASSERT_TRUE(sender.connected());
            sender.send("$GS:1:\x1b[2J10086-red\x1b]0;title\x07\b\r\xc2\x9b!\n");
            EXPECT_EQ(sender.read(9), "$GS:65:0\n");
        }
        EXPECT_EQ(sim.line(), "SMS to \\x1B[2J10086: red\\x1B]0;title\\x07\\x08\\r\\xC2\\x9B!\n");
        const int status = sim.quit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Numbers and texts: the log is its owner's alone.
    struct stat st { };
    ASSERT_EQ(stat(logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream log(logFile);
    std::string record;
    ASSERT_TRUE(std::getline(log, record));
    EXPECT_NE(
        record.find(
            "\"phone\":\"13800138000\",\"text\":\"Gas \\\"leaking\\\"!!!\",\"answer\":\"normal\"}"),
        std::string::npos)
        << record;
    ASSERT_TRUE(std::getline(log, record));
    EXPECT_FALSE(std::getline(log, record));
    unlink(logFile.c_str());
    rmdir(dirTemplate);
}

// A link put where the log goes (e.g. to a file of another program) is not followed.
TEST(SmsSimProgram, ALogThatIsASymbolicLinkIsRefused)
{
    char dirTemplate[] = "/tmp/sms-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate, target = dir + "/target", link = dir + "/sms.jsonl";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string command =
        std::string(SMS_SIM) + " --host auto --log " + link + " </dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(access(target.c_str(), F_OK), 0);  // nothing made through the link
    unlink(link.c_str());
    rmdir(dirTemplate);
}

TEST(SmsSim, TerminalTextEscapesWhatATerminalWouldObey)
{
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"Gas leaking!!! 13800138000", "Gas leaking!!! 13800138000"},
        {"\xe4\xbd\xa0\xe5\xa5\xbd \xc2\xa0\xc3\xa9",
         "\xe4\xbd\xa0\xe5\xa5\xbd \xc2\xa0\xc3\xa9"},  // UTF-8 kept
        {"a\\b", "a\\\\b"},
        {"\n\r\t", "\\n\\r\\t"},
        {std::string("\0\x1b\x07\x7f", 4), "\\x00\\x1B\\x07\\x7F"},
        {"\xc2\x85\xc2\x9b", "\\xC2\\x85\\xC2\\x9B"},  // C1 controls
        {"\x9b\xc4\xe3\xe4\xbd", "\\x9B\\xC4\\xE3\\xE4\\xBD"},  // not UTF-8, cut short
    };
    for (const auto &c : cases)
        EXPECT_EQ(smssim::terminal_text(c.bytes), c.shown) << c.shown;
}

TEST(SmsSimProgram, FullDescriptorTableNeitherSpinsNorStopsServing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes need descriptors of their own (a pipe to check that
    // memory is readable, for one): a full table makes them report false faults.
    GTEST_SKIP() << "needs free descriptors for the sanitizer runtime";
#endif
    // Standard streams, the listener, its wake-up and signal descriptors take
    // seven of ten: three clients fit, the others wait in the backlog.
    Program sim({}, 10);
    ASSERT_FALSE(sim.host().empty());
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(sim.host()));
        ASSERT_TRUE(clients.back()->connected());
    }
    // The first client is served while the others wait.
    clients[0]->send("$GS:1:10086-first\n");
    EXPECT_EQ(clients[0]->read(9), "$GS:65:0\n");
    EXPECT_EQ(sim.line(), "SMS to 10086: first\n");

    // Over a second of waiting connections it uses next to no CPU time (a
    // spinning loop takes all of a core).
    const long before = cpu_ticks(sim.pid());
    const auto start = steady_clock::now();
    poll(nullptr, 0, 1000);  // the measuring window
    const long window = long(duration_cast<milliseconds>(steady_clock::now() - start).count());
    const long used = (cpu_ticks(sim.pid()) - before) * 1000 / sysconf(_SC_CLK_TCK);
    EXPECT_LT(used, window / 20) << used << " ms of CPU in " << window << " ms";

    // Slots set free are taken by the waiting connections, which are served.
    for (int i = 0; i < 7; ++i)
        clients[size_t(i)].reset();
    clients[7]->send("$GS:1:10010-last\n");
    EXPECT_EQ(clients[7]->read(9), "$GS:65:0\n");
    EXPECT_EQ(sim.line(), "SMS to 10010: last\n");
}

}  // namespace
