// SPDX-License-Identifier: MIT
// The tagreader tool, run as a program against the reader simulator: one case
// per subcommand, its output, exit status and one-line errors.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callback_log.h"
#include "tagreader/rfid_basic.h"

#include "card1356.h"
#include "raw.h"
#include "sim.h"

// Runs the tagreader tool as a child process and compares its exit status and printed text with
// what a user should see. Where a reader is needed, a simulator inside the test process plays it,
// and its path goes to the tool through --device. run_tool does the spawning and capturing; the
// two fixtures start a loaded simulator and put the device option behind the arguments. The
// simulator has to exist before the tool starts and stay alive until it ends. The later tests also
// use the lock on the line, to time a hang-up and to make the tool find the device busy.
extern char **environ;

namespace {

// The initial -1 also stands for a tool that could not be started or was ended by a signal, so a
// check for a real exit status fails in those cases too.
struct ToolRun {
    int status = -1;  // exit status, or -1 when it did not end in time
    std::string out;
    std::string err;
};

// Runs the tool with args; kills it after the bound.
ToolRun run_tool(const std::vector<std::string> &args,
                 std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    int out_pipe[2], err_pipe[2];
    ToolRun r;
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on 1
    // and 2 lose the flag and survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    std::vector<std::string> all = {TAGREADER_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings inside all, so argv is filled after the last insert: a
    // later growth of all could move the strings.
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, TAGREADER_TOOL, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write ends must go, or the reads below would not see end of file when the tool
    // exits and every run would last until the bound.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // No child exists here, so there is nothing to read or to wait for; status stays -1.
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return r;
    }
    // One deadline covers the whole run, so a tool that keeps printing is stopped as well as one
    // that hangs.
    const auto end = std::chrono::steady_clock::now() + bound;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    bool killed = false;
    // Both pipes are drained together: a tool blocked on a full stderr pipe would otherwise never
    // finish while only stdout was being read.
    while (open_pipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // An interrupted poll is tried again with the time left worked out afresh. A timeout
        // returns 0 with no events set, and the check above then ends the loop.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // End of file or a read error finishes this pipe. poll ignores an entry whose
            // descriptor is -1, so the other pipe can go on alone.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    // Descriptors are still open here only when the loop was left by the kill.
    for (auto &f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    int ws = 0;
    // The child is reaped after a kill as well, so no zombie is left behind in the test process.
    waitpid(pid, &ws, 0);
    r.status = !killed && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

// A failure is recorded with EXPECT because ASSERT needs a function that returns void. The caller
// therefore has to check the pointer itself before using it.
std::unique_ptr<reader_sim::ReaderSim> start(reader_sim::Options opt)
{
    std::string error;
    auto sim = reader_sim::ReaderSim::create(opt, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

// One card on the line, with its own key for block 4 and the value 100 in block 8. The tests on
// blocks 5, 8 and 9 use the key FFFFFFFFFFFF.
class ToolCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reader_sim::Options opt;
        opt.mode = "card1356";
        opt.cards = {"card 0a0b0c0d", "key 4:A0A1A2A3A4A5",
                     "block 4:00112233445566778899AABBCCDDEEFF", "value 8:100"};
        sim_ = start(opt);
        ASSERT_TRUE(sim_);
    }
    // The command word goes in front and the device at the end, so {"search"} becomes: card search
    // --device PATH.
    ToolRun card(std::vector<std::string> args)
    {
        args.insert(args.begin(), "card");
        args.push_back("--device");
        args.push_back(sim_->path());
        return run_tool(args);
    }
    std::unique_ptr<reader_sim::ReaderSim> sim_;
};

TEST_F(ToolCardTest, Search)
{
    const ToolRun r = card({"search"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0a0b0c0d\n");
}

// The same block is read twice and only the key differs. The refusal has to leave stdout empty, so
// a script cannot take an error for data.
TEST_F(ToolCardTest, ReadWithRightAndWrongKey)
{
    ToolRun r = card({"read", "4", "--key", "A0A1A2A3A4A5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "00112233445566778899aabbccddeeff\n");
    r = card({"read", "4", "--key", "FFFFFFFFFFFF"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tagreader: card read: refused by the reader\n");
}

TEST_F(ToolCardTest, Write)
{
    const ToolRun r =
        card({"write", "5", "0102030405060708090a0b0c0d0e0f10", "--key", "ffffffffffff"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Looks into the simulated card itself: a tool that reported success without writing would
    // pass the status check. 0x10 is the last of the 16 bytes sent.
    EXPECT_EQ(sim_->card1356()->card(0).blocks[5][15], 0x10);
}

TEST_F(ToolCardTest, PurseReadInitIncDec)
{
    // The first three steps build on each other and must keep their order: 100 read, 100 + 25 =
    // 125, 125 - 200 = -75, which shows that values are signed. The last step uses another block
    // and a hexadecimal operand, 0x1000 = 4096.
    struct Step {
        std::vector<std::string> args;
        const char *out;
    } steps[] = {
        {{"purse", "read", "8"}, "100\n"},
        {{"purse", "inc", "8", "25"}, "125\n"},
        {{"purse", "dec", "8", "200"}, "-75\n"},
        {{"purse", "init", "9", "0x1000"}, "4096\n"},
    };
    for (Step &s : steps) {
        SCOPED_TRACE(s.out);
        s.args.push_back("--key");
        s.args.push_back("FFFFFFFFFFFF");
        const ToolRun r = card(s.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.out);
    }
}

// Exit status 2 means the command line was wrong, 1 that the reader or device failed.
TEST_F(ToolCardTest, UsageAndReaderErrors)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err_start;
    } cases[] = {
        {{"read", "4"}, 2, "tagreader: card read: --key K is needed"},
        {{"read", "x", "--key", "FFFFFFFFFFFF"}, 2, "tagreader: card read: bad block number x"},
        {{"write", "5", "0102", "--key", "FFFFFFFFFFFF"},
         2,
         "tagreader: card write: bad data 0102"},
        {{"purse", "dec", "8", "--key", "FFFFFFFFFFFF"},
         2,
         "tagreader: card purse dec: wrong number of operands"},
        {{"frobnicate"}, 2, "tagreader: unknown command card frobnicate"},
        {{"search", "--bogus"}, 2, "tagreader: unknown option --bogus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err_start);
        const ToolRun r = card(c.args);
        EXPECT_EQ(r.status, c.status);
        // rfind with position 0 matches only at the start, so this is a prefix test; the text
        // after the prefix is free.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        // One newline means that the error is a single line, with no usage text behind it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A reader that does not answer.
    sim_->card1356()->set_fault(reader_sim::Card1356Reader::Fault::silent);
    const ToolRun r = card({"search"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tagreader: card search: no reply from the reader\n");
}

TEST(ToolTest, HelpAndMissingDevice)
{
    ToolRun r = run_tool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("card purse init|inc|dec BLOCK VALUE --key K"), std::string::npos);
    // The searched text runs across a line break, so it also fixes that the --key entry directly
    // follows the device entry.
    EXPECT_NE(r.out.find("serial device (default /dev/ttyUSB0)\n  --key K"), std::string::npos);
    r = run_tool({"frob"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tagreader: unknown command frob (try 'tagreader --help')\n");
    r = run_tool({"card", "search", "--device", "/nonexistent/tty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tagreader: cannot open the card reader at /nonexistent/tty\n");
    EXPECT_EQ(r.out, "");
    // The watch path words a failed open differently from the card path: it names the device and
    // adds the system's error text.
    r = run_tool({"watch", "125k", "--device", "/nonexistent/tty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tagreader: cannot open /nonexistent/tty: No such file or directory\n");
    r = run_tool({});
    EXPECT_EQ(r.status, 2);
}

TEST(ToolTest, Watch125k)
{
    reader_sim::Options opt;
    opt.mode = "raw";
    opt.pace_ms = 0;
    opt.chunk = 4096;
    auto sim = start(opt);
    ASSERT_TRUE(sim);
    const uint8_t ids[] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x01, 0x02, 0x03, 0x04, 0x05};
    // The bytes are sent before the tool opens the device and must still be waiting when it does.
    // Ten bytes make two identifiers of five, and --count 2 then ends the tool without a signal.
    sim->feed_raw(ids, sizeof ids);
    const ToolRun r = run_tool({"watch", "125k", "--count", "2", "--device", sim->path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0a:1b:2c:3d:4e\n01:02:03:04:05\n");
}

TEST(ToolTest, WatchScan)
{
    reader_sim::Options opt;
    opt.mode = "raw";
    opt.settings = "115200, 8, 1, n";
    opt.pace_ms = 0;
    opt.chunk = 4096;
    auto sim = start(opt);
    ASSERT_TRUE(sim);
    // The carriage return ends the code and is not printed; the tool puts a newline in its place.
    const std::string scan = "6901234567892\r";
    sim->feed_raw(reinterpret_cast<const uint8_t *>(scan.data()), scan.size());
    const ToolRun r = run_tool({"watch", "scan", "--count", "1", "--device", sim->path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6901234567892\n");
}

// Two tags are loaded in a fixed order, and the tests that list or watch expect them in that
// order.
class ToolUhfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reader_sim::Options opt;
        opt.mode = "uhf900";
        opt.interval_ms = 20;
        sim_ = start(opt);
        ASSERT_TRUE(sim_);
        std::string reply;
        ASSERT_TRUE(sim_->command("tag e2003412b802011526205d1a 1122334455667788", reply)) << reply;
        ASSERT_TRUE(sim_->command("tag 300833b2ddd9014000000001 aabbccddeeff0011", reply)) << reply;
    }
    // Unlike the card helper this adds no command word, because the tests pass watch, uhf and card
    // commands through it.
    ToolRun uhf(std::vector<std::string> args)
    {
        args.push_back("--device");
        args.push_back(sim_->path());
        return run_tool(args);
    }
    std::unique_ptr<reader_sim::ReaderSim> sim_;
};

// Watch prints each EPC byte without a leading zero: e2 00 34 12 b8 02 01 becomes e2 0 34 12 b8 2
// 1. The uhf commands below print two digits for every byte.
TEST_F(ToolUhfTest, Watch900m)
{
    const ToolRun r = uhf({"watch", "900m", "--count", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "e203412b8211526205d1a\n30833b2ddd91400001\n");
}

TEST_F(ToolUhfTest, Version)
{
    const ToolRun r = uhf({"uhf", "version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find('.'), std::string::npos);
}

TEST_F(ToolUhfTest, Identify)
{
    const ToolRun r = uhf({"uhf", "identify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "e2003412b802011526205d1a\n");
}

TEST_F(ToolUhfTest, Tid)
{
    ToolRun r = uhf({"uhf", "tid", "300833b2ddd9014000000001"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "300833b2ddd9014000000001 aabbccddeeff0011\n");
    // Four digits are no whole EPC, which counts as a usage error and not as a tag that was not
    // found.
    r = uhf({"uhf", "tid", "3008"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(ToolUhfTest, List)
{
    const ToolRun r = uhf({"uhf", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "e2003412b802011526205d1a\n300833b2ddd9014000000001\n");
}

// True while some program holds the line with the library's exclusive lock. Read from
// /proc/locks rather than tried with a lock of our own: a trial lock would be seen as the line
// being busy by the tool, and its descriptor, copied into a child that the tool's thread is
// spawning, keeps the lock alive until that child's exec, which looks like the tool's lock.
bool line_held(const std::string &path)
{
    // The lock table names files by device and inode, not by path, so the path is first turned
    // into those numbers.
    struct stat st { };
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:19:4 0 EOF"
        std::istringstream fields(line);
        std::string number, type, kind, mode, pid, where;
        if (!(fields >> number >> type >> kind >> mode >> pid >> where) || type != "FLOCK")
            continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // The device numbers are hexadecimal and the inode is decimal: 00:19:4 is major 0, minor
        // 25, inode 4.
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3)
            continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
            return true;
    }
    return false;
}

// No --count is given, so the hang-up is what has to end each watch.
TEST(ToolTest, WatchEndsSoonAfterTheReaderHangsUp)
{
    struct Case {
        const char *kind;
        reader_sim::Options opt;
    } cases[3];
    cases[0].kind = "125k";
    cases[0].opt.mode = "raw";
    cases[1].kind = "scan";
    cases[1].opt.mode = "raw";
    cases[1].opt.settings = "115200, 8, 1, n";
    cases[2].kind = "900m";
    cases[2].opt.mode = "uhf900";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        auto sim = start(c.opt);
        ASSERT_TRUE(sim);
        ToolRun r;
        // run_tool blocks until the tool ends, so it needs its own thread while this one unplugs
        // the reader.
        std::thread tool([&] { r = run_tool({"watch", c.kind, "--device", sim->path()}); });
        // Waiting for the lock makes sure the tool has opened the line; an earlier hang-up would
        // test a failed open instead.
        const bool held = eventually([&] { return line_held(sim->path()); });
        const auto t0 = std::chrono::steady_clock::now();
        sim->hang_up();
        tool.join();
        // Checked only after the join: leaving the function with the thread still joinable would
        // terminate the whole test program. The join also makes r readable here.
        EXPECT_TRUE(held);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tagreader: watch: the reader at " + sim->path() + " hung up\n");
    }
}

TEST_F(ToolUhfTest, SecondProgramOnTheLineFindsItBusy)
{
    int fd = -1;
    // The test process takes the line itself through the library, and the tool, being another
    // process, has to be turned away.
    ASSERT_EQ(serial_start(&fd, sim_->path().c_str(), "9600, 8, 1, n"), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"uhf", "version"}, {"watch", "900m"}, {"card", "search"}}) {
        const ToolRun r = uhf(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "tagreader: " + sim_->path() + ": device busy\n") << args[0];
    }
    // The first command is repeated once the line is free, which shows that the held line was what
    // stopped it.
    serial_stop(&fd);
    const ToolRun r = uhf({"uhf", "version"});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
