// SPDX-License-Identifier: MIT
#include "cli/args.h"
#include "cli/errors.h"
#include "cli/probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds word lists to the command-line parser through run(), which builds an argv, captures both
// standard streams and returns them with the status and the parsed result. A status of -1 means
// that the program should go on, and other values are its exit status. The later tests call the
// output, errno and connection helpers directly, with device files and a loopback socket to bring
// about real failures.
enum {
    kHost = 256,
    kJson,
    // The id equals the letter, so -v and --verbose report the same number. The two after it count
    // on from 'v' to 119 and 120, still distinct from 256 and 257.
    kVerbose = 'v',
    kCount,
    kSilent
};

// One entry for each way parse() treats an option: value required, no value, a letter besides the
// name, and a value that may be left out (the last flag of "silent").
const std::vector<cli::Option> kOptions = {
    {"host", true, kHost},
    {"json", false, kJson},
    {"verbose", false, kVerbose, 'v'},
    {"count", true, kCount},
    {"silent", false, kSilent, 0, true},
};

struct Outcome {
    int status;
    cli::Parsed parsed;
    std::string out, err;
};

// With `help`, through parse_options().
Outcome run(std::vector<std::string> words, bool negative_numbers = false,
            const char *help = nullptr)
{
    // The program name goes in before any pointer is taken: an insertion afterwards could move the
    // strings and leave argv dangling.
    words.insert(words.begin(), "prog");
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    Outcome r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int argc = static_cast<int>(words.size());
    // The parse_options() path does not use negative_numbers; only a direct parse() gets it.
    r.status = help ? cli::parse_options({"prog"}, argc, argv.data(), kOptions, help, r.parsed)
                    : cli::parse({"prog", negative_numbers}, argc, argv.data(), kOptions, r.parsed);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

using Pairs = std::vector<std::pair<int, std::string>>;
using Words = std::vector<std::string>;

// Help wins over a stray operand: "-h x" prints the help with kOk, because parse_options() looks
// at parsed.help before it looks at the operands.
TEST(CliArgs, AProgramWithoutOperandsPrintsItsHelpAndRefusesAnOperand)
{
    const char *help = "usage: prog [--host H]\n";
    const struct {
        Words args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--host", "h"}, -1, "", ""},
        {{"--help"}, cli::kOk, help, ""},
        {{"-h", "x"}, cli::kOk, help, ""},
        {{"x"}, cli::kUsage, "", "prog: unexpected operand 'x' (try 'prog --help')\n"},
        {{"--nope"}, cli::kUsage, "", "prog: unknown option --nope (try 'prog --help')\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        const Outcome r = run(c.args, false, help);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// For "--silent 3 x" getopt_long reports no value, and parse() then takes "3" because it is all
// digits. In "--silent x" the word is not a number and stays an operand. "0002" after --json stays
// one too, as that option takes no value.
TEST(CliArgs, ValuesSpacedOrJoinedAndOperandsAnywhere)
{
    struct Case {
        Words args;
        Pairs options;
        Words operands;
    } cases[] = {
        {{"--host", "10.0.0.1", "nodes"}, {{kHost, "10.0.0.1"}}, {"nodes"}},
        {{"--host=10.0.0.1", "nodes"}, {{kHost, "10.0.0.1"}}, {"nodes"}},
        {{"node", "--json", "0002"}, {{kJson, ""}}, {"node", "0002"}},
        {{"-v", "send", "--", "--json", "-x"}, {{kVerbose, ""}}, {"send", "--json", "-x"}},
        {{"--verbose", "--count", "3"}, {{kVerbose, ""}, {kCount, "3"}}, {}},
        {{"--host="}, {{kHost, ""}}, {}},
        {{"--silent", "3", "x"}, {{kSilent, "3"}}, {"x"}},
        {{"--silent=3"}, {{kSilent, "3"}}, {}},
        {{"--silent", "x"}, {{kSilent, ""}}, {"x"}},
        {{"--silent"}, {{kSilent, ""}}, {}},
    };
    for (const auto &c : cases) {
        const Outcome r = run(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.parsed.options, c.options);
        EXPECT_EQ(r.parsed.operands, c.operands);
        EXPECT_EQ(r.err, "");
    }
}

// "--bogus=1" is reported without its "=1", as parse() cuts the name at '='. "--json=1" gets a
// message of its own because getopt_long leaves the option's id in optopt, but 0 for an unknown
// long name. Without negative_number_operands, "-5" is just an unknown letter.
TEST(CliArgs, UsageErrorsAreOneLineWithAHintAndStatus2)
{
    struct Case {
        Words args;
        std::string err;
    } cases[] = {
        {{"--bogus"}, "prog: unknown option --bogus (try 'prog --help')\n"},
        {{"--bogus=1", "x"}, "prog: unknown option --bogus (try 'prog --help')\n"},
        {{"nodes", "-x"}, "prog: unknown option -x (try 'prog --help')\n"},
        {{"nodes", "--host"}, "prog: --host needs a value (try 'prog --help')\n"},
        {{"--json=1"}, "prog: --json takes no value (try 'prog --help')\n"},
        {{"-5"}, "prog: unknown option -5 (try 'prog --help')\n"},
    };
    for (const auto &c : cases) {
        const Outcome r = run(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, cli::kUsage);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliArgs, HelpIsLeftToTheProgramVersionIsPrinted)
{
    for (const char *h : {"-h", "--help"}) {
        // Help only sets a flag and parsing goes on, so the operand is still collected.
        const Outcome r = run({"node", h});
        EXPECT_EQ(r.status, -1);
        EXPECT_TRUE(r.parsed.help);
        EXPECT_EQ(r.parsed.operands, Words{"node"});
    }
    // parse() returns as soon as it meets --version, so the bad option behind it is never reached.
    const Outcome v = run({"--version", "--bogus"});
    EXPECT_EQ(v.status, cli::kOk);
    EXPECT_EQ(v.out, std::string("prog ") + cli::version() + "\n");
    EXPECT_STRNE(cli::version(), "");
}

TEST(CliArgs, NegativeNumbersStayOperandsAndValuesWhenAsked)
{
    // "-5" and "-2" pass through getopt_long as placeholders and are put back, one as an operand
    // and one as the value of --count. "-v" has no digit after its dash and stays an option; "-7"
    // follows "--" and needs no placeholder.
    const Outcome r = run({"purse", "dec", "4", "-5", "--count", "-2", "-v", "--", "-7"}, true);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.parsed.operands, (Words{"purse", "dec", "4", "-5", "-7"}));
    EXPECT_EQ(r.parsed.options, (Pairs{{kCount, "-2"}, {kVerbose, ""}}));
}

// Words that begin with the byte the parser once used to mark hidden numbers are the user's own.
TEST(CliArgs, AnyBytesStayTheWordsTheyWere)
{
    const std::string mark = "\x1f";
    // The first word reads just like the placeholder that stands in for "-3". Only the address of
    // its text tells them apart, so a comparison by content would fail here.
    const Outcome r = run({mark, "--count", mark + "abc", mark + "1", "-3"}, true);
    ASSERT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(r.parsed.options, (Pairs{{kCount, mark + "abc"}}));
    EXPECT_EQ(r.parsed.operands, (Words{mark, mark + "1", "-3"}));
    const Outcome plain = run({"--count", mark + "0", mark});
    ASSERT_EQ(plain.status, -1) << plain.err;
    EXPECT_EQ(plain.parsed.options, (Pairs{{kCount, mark + "0"}}));
    EXPECT_EQ(plain.parsed.operands, Words{mark});
    // An option's value that looks like an option taking a number stays that value.
    const Outcome value = run({"--count", "--silent", "3", "--silent", "4"});
    // getopt_long consumes the first --silent as the value of --count, so "3" is left as an
    // operand; only the second --silent is reported as an option and takes "4".
    ASSERT_EQ(value.status, -1) << value.err;
    EXPECT_EQ(value.parsed.options, (Pairs{{kCount, "--silent"}, {kSilent, "4"}}));
    EXPECT_EQ(value.parsed.operands, Words{"3"});
}

// The first call returns in the middle of a scan and leaves getopt's global state behind. The
// second one works because parse() sets optind to 0 before it starts.
TEST(CliArgs, ParsesAgainAfterAnEarlierCall)
{
    EXPECT_EQ(run({"--bogus"}).status, cli::kUsage);
    const Outcome r = run({"a", "--json"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.parsed.operands, Words{"a"});
}

TEST(CliErrors, AWriteErrorOfTheOutputFails)
{
    // Writes to /dev/full fail with ENOSPC, but four bytes fit in the stdio buffer, so fputs
    // itself does not show the error. The kOk passed in must then turn into kFailed.
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("data", full);
    testing::internal::CaptureStderr();
    const int status = cli::finish_output("prog", full, cli::kOk);
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(full);
    EXPECT_EQ(status, cli::kFailed);
    // The cause when the C library still knows it ("no space left on device"), else "write error".
    EXPECT_EQ(err.rfind("prog: cannot write output: ", 0), 0u) << err;

    std::FILE *null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    std::fputs("data", null);
    EXPECT_EQ(cli::finish_output("prog", null, cli::kOk), cli::kOk);
    std::fclose(null);
}

TEST(CliErrors, CausesInWords)
{
    EXPECT_EQ(cli::describe_errno(ECONNREFUSED), "connection refused");
    EXPECT_EQ(cli::describe_errno(EACCES), "permission denied");
}

}  // namespace

namespace {

TEST(CliProbe, RefusedAndReachableDaemonsAreToldApart)
{
    // A listening socket on a loopback address of its own; once closed, the port refuses.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000001u + static_cast<uint32_t>(getpid() % 60000) * 256u + 7u);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    // The port was left at 0, so the kernel chose one at bind; it is read back here.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    const int port = ntohs(a.sin_port);

    // No accept() is needed: the kernel completes the connection from the listen backlog.
    EXPECT_EQ(cli::connect_failure(host, port, 3000), "");
    close(fd);
    EXPECT_EQ(cli::connect_failure(host, port, 3000), "connection refused");
    // A host that is no numeric address gives an empty string as well, so an empty result alone
    // does not prove that a connection was made.
    EXPECT_EQ(cli::connect_failure("not-a-number", port, 3000), "");
}

}  // namespace
