// SPDX-License-Identifier: MIT
// The texter tool against the simulated daemon.
#include "event_wait.h"
#include "smssim/simulator.h"

#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

using namespace std::chrono;

namespace {

// Runs the texter tool as a child process against the simulated daemon and checks its exit codes,
// its output and what the daemon received. Sends go through run(), which waits for the process to
// end; the listen tests hold their own QProcess, because they must act while the tool is running.
// They wait until the simulator counts the receiver before pushing or closing.
class ToolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    // Runs the tool to its end; returns the exit code, -1 when it did not end.
    int run(const QStringList &args, QByteArray *err = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(TEXTER_TOOL), args);
        if (!p.waitForFinished(20000)) {
            // Killed and then waited for, so that the QProcess is not destroyed while its child
            // still runs.
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (err)
            *err = p.readAllStandardError();
        // A crash gives -1 as well, which keeps it apart from the tool's own codes 0, 1 and 2.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString host() const { return QString::fromStdString(sim.host()); }

    smssim::Simulator sim;
};

TEST_F(ToolTest, SendReportsTheDaemonsAnswer)
{
    EXPECT_EQ(run({"send", "--host", host(), "13800138000", "Gas leaking!!!"}), 0);
    ASSERT_TRUE(sim.wait_sms(1, seconds(5)));
    EXPECT_EQ(sim.sms()[0].phone, "13800138000");
    EXPECT_EQ(sim.sms()[0].text, "Gas leaking!!!");

    sim.set_mode(smssim::Mode::Refuse);
    QByteArray err;
    EXPECT_EQ(run({"send", "--host", host(), "13800138000", "x"}, &err), 1);
    // A failure must be reported in exactly one line on standard error.
    EXPECT_EQ(err.count('\n'), 1) << err.constData();
    EXPECT_TRUE(err.contains("did not confirm")) << err.constData();

    EXPECT_EQ(run({"send", "--host", host(), "138-0013", "x"}, &err), 1);
    EXPECT_TRUE(err.contains("phone number")) << err.constData();
    EXPECT_EQ(run({"send", "--host", host(), "", "x"}, &err), 1);
    EXPECT_TRUE(err.contains("the phone number is empty")) << err.constData();
    EXPECT_EQ(run({"send", "--host", "localhost", "10086", "x"}, &err), 1);
    EXPECT_EQ(run({"send", "10086"}, &err), 2);
    EXPECT_EQ(run({"--help"}), 0);
    // Only the confirmed and the refused send reached the daemon; the bad numbers, the host name
    // and the incomplete command were stopped before any request.
    EXPECT_EQ(sim.sms().size(), 2u);
}

TEST_F(ToolTest, ListenPrintsEachSmsUntilInterrupted)
{
    QProcess p;
    p.start(QStringLiteral(TEXTER_TOOL), {"listen", "--host", host()});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(sim.wait_receivers(1, seconds(10)));
    sim.push(smssim::incoming_sms_line("13800138000", "2026/12/13 19:00", "hello there") +
             smssim::incoming_sms_line("10086", "now", "second"));
    QByteArray out;
    EXPECT_TRUE(runEventsUntil(
        [&] {
            // Waits at most 10 ms per round, so the event loop keeps its turn. Output is appended
            // because the two lines may arrive in separate reads.
            p.waitForReadyRead(10);
            out += p.readAllStandardOutput();
            return out.count('\n') >= 2;
        },
        10000));
    EXPECT_EQ(out, "13800138000\t2026/12/13 19:00\thello there\n10086\tnow\tsecond\n");

    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(ToolTest, ListenEndsWhenTheDaemonCloses)
{
    QProcess p;
    p.start(QStringLiteral(TEXTER_TOOL), {"listen", "--host", host()});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(sim.wait_receivers(1, seconds(10)));
    sim.close_clients();
    ASSERT_TRUE(p.waitForFinished(10000));
    // The daemon ending the connection counts as a failure, unlike the interrupt above, which ends
    // with 0.
    EXPECT_EQ(p.exitCode(), 1);
}

}  // namespace
