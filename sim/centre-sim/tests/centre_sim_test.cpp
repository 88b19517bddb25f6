// SPDX-License-Identifier: MIT
// The receiver's duplicate detection, over real sockets, and the centre-sim program itself.
#include "receiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

// Which of the frames the centre flagged as duplicates, in order.
std::vector<bool> duplicates(const std::vector<centresim::Received> &frames)
{
    std::vector<bool> flags;
    for (const centresim::Received &r : frames)
        flags.push_back(r.duplicate);
    return flags;
}

// A panel's side of the link, by hand: frames written and the centre's answers read.
class Panel
{
public:
    Panel(const std::string &host, uint16_t port, bool udp = false)
    {
        // Close-on-exec keeps this socket out of a program started by fork and exec while the
        // panel is open.
        fd_ = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        // For UDP, connect only fixes the peer address, so success does not show that anybody
        // listens there. It lets the same send and recv calls serve both transports.
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    ~Panel() { close(fd_); }
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;
    bool connected() const { return connected_; }

    // Sends the frame and returns the centre's answer; kind Duh with sequence -1 when none
    // came within wait_ms or it could not be read.
    dc09::Answer send(const dc09::Frame &frame, int wait_ms = 5000)
    {
        // An empty wire form counts as a frame that could not be built, and nothing is sent.
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the whole test program.
        const std::string wire = dc09::build(frame);
        dc09::Answer a;
        a.kind = dc09::Answer::Duh;
        a.sequence = -1;
        if (wire.empty() ||
            ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) != ssize_t(wire.size()))
            return a;
        std::string raw;
        const auto deadline = steady_clock::now() + milliseconds(wait_ms);
        // A complete answer already in the reader is taken before the deadline is looked at.
        // Otherwise each round polls for at most 100 ms, so the wait can run past wait_ms by about
        // one such slice.
        while (!reader_.pop(&raw)) {
            if (steady_clock::now() >= deadline)
                return a;
            pollfd p{fd_, POLLIN, 0};
            // Covers a slice with no data as well as a failed or interrupted poll; both go back to
            // the deadline check.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // Zero means the peer closed the TCP connection, negative a socket error. No answer
            // can follow, so the rest of the wait is skipped.
            if (n <= 0)
                return a;
            reader_.feed(std::string_view(buf, size_t(n)));
        }
        if (dc09::parse_answer(raw, dc09::Key{}, &a) != dc09::Error::None)
            a.sequence = -1;
        return a;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    // Lives as long as the panel, so an answer that arrives in pieces is put together over several
    // recv calls.
    dc09::FrameReader reader_;
};

// The time is taken anew on each call, so two events built with the same number can differ in
// their timestamp. A test that needs an identical repeat must keep the frame and send it twice.
dc09::Frame event(const std::string &account, int sequence,
                  dc09::Event what = dc09::Event::PresenceAlarm)
{
    dc09::Frame f;
    f.id = std::string(dc09::kSiaDcs);
    f.sequence = sequence;
    f.account = account;
    f.data = dc09::sia_data(account, what, 1);
    f.time = std::time(nullptr);
    return f;
}

// Carries an account and a number like an event, but no data, so a test can make its number
// collide with an event's.
dc09::Frame null_frame(const std::string &account, int sequence)
{
    dc09::Frame f;
    f.id = std::string(dc09::kNull);
    f.sequence = sequence;
    f.account = account;
    f.time = std::time(nullptr);
    return f;
}

// A receiver on a private loopback address and a free port.
struct Centre {
    // Port 0 leaves the choice to the system, so callers must ask sim for host() and port() after
    // the start. A constructor cannot use ASSERT, which returns from the function, so each test
    // checks started itself before going on.
    explicit Centre(centresim::Mode mode = centresim::Mode::Ack)
    {
        centresim::Options o;
        o.host = "auto";
        o.port = 0;
        o.mode = mode;
        sim = std::make_unique<centresim::Receiver>(o);
        std::string error;
        started = sim->start(&error);
        EXPECT_TRUE(started) << error;
    }
    std::unique_ptr<centresim::Receiver> sim;
    bool started = false;
};

// Checking the number as well catches a missing or unreadable answer, which has sequence -1.
void expect_ack(const dc09::Answer &a, int sequence)
{
    EXPECT_EQ(a.kind, dc09::Answer::Ack);
    EXPECT_EQ(a.sequence, sequence);
}

}  // namespace

TEST(CentreSimDuplicates, ASecondSendWithTheSameSequenceIsAcknowledgedAndFlagged)
{
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        // A new receiver for each transport, so that number 3 has not been seen when the UDP round
        // begins.
        Centre centre;
        ASSERT_TRUE(centre.started);
        Panel panel(centre.sim->host(), centre.sim->port(), udp);
        ASSERT_TRUE(panel.connected());
        expect_ack(panel.send(event("1234", 3)), 3);
        expect_ack(panel.send(event("1234", 3)), 3);
        expect_ack(panel.send(event("1234", 4)), 4);
        // Stops the test here if a frame is missing, because got[1] is indexed below.
        ASSERT_EQ(centre.sim->wait_frames(3, 5000), 3u);
        const std::vector<centresim::Received> got = centre.sim->frames();
        EXPECT_EQ(duplicates(got), (std::vector<bool>{false, true, false}));
        EXPECT_EQ(got[1].answer, "ACK");
        const std::string line = centresim::describe(got[1]);
        EXPECT_NE(line.find("SIA-DCS 0003 #1234"), std::string::npos) << line;
        // The searched text is 19 characters long, so finding it at size - 19 means that the line
        // ends with it, without a newline.
        EXPECT_EQ(line.rfind(" -> ACK (duplicate)"), line.size() - 19) << line;
        EXPECT_EQ(centresim::describe(got[0]).find("duplicate"), std::string::npos);
        // Three frames but two events, numbers 3 and 4: the repeat of 3 is not counted.
        EXPECT_EQ(centre.sim->events(), 2);
    }
}

TEST(CentreSimDuplicates, ANullBetweenTheTwoSendsDoesNotHideTheDuplicate)
{
    Centre centre;
    ASSERT_TRUE(centre.started);
    Panel panel(centre.sim->host(), centre.sim->port());
    ASSERT_TRUE(panel.connected());
    expect_ack(panel.send(event("1234", 5)), 5);
    // NULL frames are never duplicates, not even of each other or of the event's number.
    expect_ack(panel.send(null_frame("1234", 5)), 5);
    expect_ack(panel.send(null_frame("1234", 6)), 6);
    expect_ack(panel.send(null_frame("1234", 6)), 6);
    // Two NULL numbers have passed since event 5. If a NULL replaced the account's last event, the
    // number to compare with would now be 6 and this repeat would count as new.
    expect_ack(panel.send(event("1234", 5)), 5);
    ASSERT_EQ(centre.sim->wait_frames(5, 5000), 5u);
    const std::vector<centresim::Received> got = centre.sim->frames();
    EXPECT_EQ(duplicates(got), (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(centre.sim->events(), 1);
}

TEST(CentreSimDuplicates, EachAccountHasItsOwnLastEvent)
{
    Centre centre;
    ASSERT_TRUE(centre.started);
    Panel panel(centre.sim->host(), centre.sim->port());
    ASSERT_TRUE(panel.connected());
    expect_ack(panel.send(event("1234", 7)), 7);
    expect_ack(panel.send(event("5678", 7)), 7);  // another panel's number 7: no duplicate
    expect_ack(panel.send(event("1234", 7)), 7);  // still 1234's last event
    expect_ack(panel.send(event("5678", 8)), 8);
    expect_ack(panel.send(event("1234", 8)), 8);
    ASSERT_EQ(centre.sim->wait_frames(5, 5000), 5u);
    const std::vector<centresim::Received> got = centre.sim->frames();
    EXPECT_EQ(duplicates(got), (std::vector<bool>{false, false, true, false, false}));
    // Five frames less the one duplicate: 7 and 8 from each of the two accounts.
    EXPECT_EQ(centre.sim->events(), 4);
}

TEST(CentreSimDuplicates, AnEventWhoseAnswerWasLostIsADuplicateWhenSentAgain)
{
    Centre centre(centresim::Mode::Silent);
    ASSERT_TRUE(centre.started);
    Panel panel(centre.sim->host(), centre.sim->port());
    ASSERT_TRUE(panel.connected());
    // One frame sent twice, so the repeat matches the first send down to its timestamp.
    const dc09::Frame frame = event("1234", 9);
    // No answer is coming in this mode, so a short wait replaces the default of five seconds.
    EXPECT_EQ(panel.send(frame, 300).sequence, -1);  // taken, the ACK lost
    // The first frame must have been taken before the mode changes, or it could be handled under
    // Ack and be answered after all.
    ASSERT_EQ(centre.sim->wait_frames(1, 5000), 1u);
    centre.sim->set_mode(centresim::Mode::Ack);
    expect_ack(panel.send(frame), 9);
    ASSERT_EQ(centre.sim->wait_frames(2, 5000), 2u);
    EXPECT_FALSE(centre.sim->frames()[0].duplicate);
    EXPECT_TRUE(centre.sim->frames()[1].duplicate);
    EXPECT_EQ(centre.sim->events(), 1);
}

TEST(CentreSimDuplicates, ARefusedEventIsNotTakenSoItsNextSendIsNoDuplicate)
{
    Centre centre(centresim::Mode::Duh);
    ASSERT_TRUE(centre.started);
    Panel panel(centre.sim->host(), centre.sim->port());
    ASSERT_TRUE(panel.connected());
    EXPECT_EQ(panel.send(event("1234", 10)).kind, dc09::Answer::Duh);
    centre.sim->set_mode(centresim::Mode::Ack);
    expect_ack(panel.send(event("1234", 10)), 10);
    // The refused frame is recorded too, which is why two frames are expected here but only one
    // event below.
    ASSERT_EQ(centre.sim->wait_frames(2, 5000), 2u);
    EXPECT_FALSE(centre.sim->frames()[0].duplicate);
    EXPECT_FALSE(centre.sim->frames()[1].duplicate);
    EXPECT_EQ(centre.sim->events(), 1);
}

TEST(CentreSimDuplicates, TheAccountHeardFromLongestAgoIsForgottenPastTheBound)
{
    Centre centre;
    ASSERT_TRUE(centre.started);
    Panel panel(centre.sim->host(), centre.sim->port());
    ASSERT_TRUE(panel.connected());
    const size_t n = centresim::Receiver::kTrackedAccounts;
    // Gives distinct four-digit hex accounts: 0 becomes "1000" and 10 becomes "100a".
    auto account = [](size_t i) {
        char a[8];
        std::snprintf(a, sizeof a, "%04zx", 0x1000 + i);
        return std::string(a);
    };
    // Fills the table exactly to its bound, leaving account 0 as the one heard from longest ago.
    for (size_t i = 0; i < n; ++i)
        expect_ack(panel.send(event(account(i), 1)), 1);
    // Even a duplicate counts as being heard from: this moves account 0 to the recent end and
    // leaves account 1 as the oldest.
    expect_ack(panel.send(event(account(0), 1)), 1);  // remembered: a duplicate
    expect_ack(panel.send(event(account(n), 1)), 1);  // one more: account 1 is forgotten
    // Account 1 is taken as new and needs a place again, which pushes out account 2, by now the
    // oldest, and not account 0.
    expect_ack(panel.send(event(account(1), 1)), 1);
    expect_ack(panel.send(event(account(0), 1)), 1);  // heard from since: still remembered
    ASSERT_EQ(centre.sim->wait_frames(n + 4, 5000), n + 4);
    const std::vector<centresim::Received> got = centre.sim->frames();
    // Indexes 0 to n - 1 are the filling sends, so n to n + 3 are the four sends after the loop,
    // in order.
    EXPECT_TRUE(got[n].duplicate);
    EXPECT_FALSE(got[n + 1].duplicate);
    EXPECT_FALSE(got[n + 2].duplicate);
    EXPECT_TRUE(got[n + 3].duplicate);
}

// The program as a service runs it: standard input /dev/null, serving until SIGTERM.
TEST(CentreSimProgram, ServesWithStandardInputAtItsEndUntilSigterm)
{
    int out[2];
    // Both ends close on exec. The copy that dup2 makes on standard output does not have the flag,
    // so it is the one write end the program keeps.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execl(CENTRE_SIM, CENTRE_SIM, "--host", "auto", "--port", "0",
              static_cast<char *>(nullptr));
        // Reached only when exec failed. _exit skips the exit handlers and buffered output
        // inherited from the test process.
        _exit(127);
    }
    // With the parent's write end closed, line() gets end of file if the program dies; otherwise
    // fgets would wait forever.
    close(out[1]);
    FILE *output = fdopen(out[0], "r");
    ASSERT_NE(output, nullptr);
    auto line = [&] {
        char buf[512];
        return fgets(buf, sizeof buf, output) ? std::string(buf) : std::string();
    };
    char host[64];
    unsigned port = 0;
    const std::string first = line();
    // The port was left to the system, so this line is the one place to learn it. The width 63
    // leaves room for the terminator in host.
    ASSERT_EQ(std::sscanf(first.c_str(), "listening on %63[0-9.]:%u", host, &port), 2) << first;
    // Long enough for the end of standard input to have been read.
    std::this_thread::sleep_for(milliseconds(200));
    {
        Panel panel(host, uint16_t(port));
        ASSERT_TRUE(panel.connected());
        expect_ack(panel.send(event("1234", 11)), 11);
        expect_ack(panel.send(event("1234", 11)), 11);
    }
    // The reads happen in this order, so l1 belongs to the first send and l2 to its repeat.
    const std::string l1 = line(), l2 = line();
    EXPECT_NE(l1.find("SIA-DCS 0011 #1234"), std::string::npos) << l1;
    EXPECT_EQ(l1.find("duplicate"), std::string::npos) << l1;
    // fgets keeps the newline, so matching it shows that the mark ends the line.
    EXPECT_NE(l2.find(" -> ACK (duplicate)\n"), std::string::npos) << l2;
    int status = 0;
    // With WNOHANG, 0 means the child is still running; a child that had ended would give its pid.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "centre-sim ended at the end of its input";
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A process killed by the signal itself does not count as exited, so the program has to catch
    // SIGTERM and return 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    fclose(output);
}
