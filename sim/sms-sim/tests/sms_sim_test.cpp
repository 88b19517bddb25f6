// The simulator's commands, its log format and the sms-sim program itself.
#include "smssim/commands.h"
#include "smssim/json_line.h"
#include "smssim/simulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

// A plain client connection to the simulator.
class Client {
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
    void send(const std::string &bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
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

TEST(SmsSim, AnswersAndPushes)
{
    smssim::Simulator sim;
    ASSERT_TRUE(sim.start());
    Client receiver(sim.host());
    ASSERT_TRUE(receiver.connected());
    ASSERT_TRUE(sim.wait_receivers(1, seconds(5)));

    std::string message;
    ASSERT_EQ(smssim::run_command(sim, "sms 10086 now hello there", &message), smssim::CommandResult::Ok);
    EXPECT_EQ(message, "pushed to 1 receiver(s)");
    ASSERT_EQ(smssim::run_command(sim, "raw a\\x2db\\r\\n", &message), smssim::CommandResult::Ok);
    const std::string want = "$GS:66:10086-now-hello there\na-b\r\n";
    EXPECT_EQ(receiver.read(want.size()), want);

    struct Case {
        const char *command;
        std::string request, answer;
    } cases[] = {
        {"mode normal", "$GS:1:10086-a-b\n", "$GS:65:0\n"},
        {"mode refuse", "$GS:1:10086-x\n", "$GS:65:1\n"},
        {"mode nolf", "$GS:1:10086-x\n", "$GS:65:0"},
        {"mode normal", "$GS:1:no dash\n", "$GS:65:1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(smssim::run_command(sim, c.command, &message), smssim::CommandResult::Ok);
        Client sender(sim.host());
        sender.send(c.request);
        EXPECT_EQ(sender.read(c.answer.size()), c.answer);
    }
    ASSERT_EQ(sim.sms().size(), 3u);  // the request without a dash is no SMS
    EXPECT_EQ(sim.sms()[0].phone, "10086");
    EXPECT_EQ(sim.sms()[0].text, "a-b");
    EXPECT_EQ(sim.sms()[1].mode, smssim::Mode::Refuse);
}

TEST(SmsSim, CommandErrors)
{
    smssim::Simulator sim;
    std::string message;
    for (const char *bad : {"sms onlyone", "raw \\q", "raw \\x4", "mode loud", "trickle x", "wait -1",
                            "wait-receivers", "frobnicate"}) {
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
    EXPECT_EQ(smssim::json_string("\xc4\xe3"), "\"\\u00c4\\u00e3\"");     // GBK bytes escaped
}

TEST(SmsSimProgram, PrintsAndLogsEverySms)
{
    char logTemplate[] = "/tmp/sms-sim-test-XXXXXX";
    const int logFd = mkstemp(logTemplate);
    ASSERT_GE(logFd, 0);
    close(logFd);
    int out[2], in[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        execl(SMS_SIM, SMS_SIM, "--host", "auto", "--log", logTemplate, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(in[0]);

    FILE *output = fdopen(out[0], "r");
    char line[512];
    ASSERT_NE(fgets(line, sizeof line, output), nullptr);
    char host[64];
    ASSERT_EQ(std::sscanf(line, "listening on %63[0-9.]:29255", host), 1) << line;
    {
        Client sender(host);
        ASSERT_TRUE(sender.connected());
        sender.send("$GS:1:13800138000-Gas \"leaking\"!!!\n");
        EXPECT_EQ(sender.read(9), "$GS:65:0\n");
    }
    ASSERT_NE(fgets(line, sizeof line, output), nullptr);
    EXPECT_STREQ(line, "SMS to 13800138000: Gas \"leaking\"!!!\n");

    const std::string quit = "quit\n";
    ASSERT_EQ(write(in[1], quit.data(), quit.size()), ssize_t(quit.size()));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fclose(output);
    close(in[1]);

    std::ifstream log(logTemplate);
    std::string record;
    ASSERT_TRUE(std::getline(log, record));
    EXPECT_NE(record.find("\"phone\":\"13800138000\",\"text\":\"Gas \\\"leaking\\\"!!!\",\"answer\":\"normal\"}"),
              std::string::npos)
        << record;
    EXPECT_FALSE(std::getline(log, record));
    unlink(logTemplate);
}

}  // namespace
