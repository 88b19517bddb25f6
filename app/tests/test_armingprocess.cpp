// SPDX-License-Identifier: MIT
// The program armed and disarmed from the command line, as installers and scripts do: a user
// added with --user add, --status, --arm and --disarm talking to the running panel through its
// control socket, and a kill -9 while armed away that comes back armed away.
#include "panelprocess.h"

#include <loopback/loopback.h>

#include <QSettings>

#include <csignal>

namespace {

class ArmingProcessTest : public QuickArmingProcessTest
{ };

TEST_F(ArmingProcessTest, TheCommandLineArmsAndDisarmsAndAKillKeepsArmedAway)
{
    ASSERT_EQ(cli({"--user", "add", "anna"}, "2580\n"), 0) << cliErr.toStdString();
    const std::string nowhere = loopback::random_loopback_host();
    startPanel(nowhere, nowhere);
    ASSERT_TRUE(loggedWithin("arming state armed_away restored"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(dir.path() + "/alarmpanel/control"); }, 10000));

    EXPECT_EQ(cli({"--status", "--json"}), 0) << cliErr.toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"state\":\"armed_away\""))) << out().toStdString();
    EXPECT_EQ(cli({"--disarm"}, "1111\n"), 1);
    EXPECT_TRUE(cliErr.contains(QLatin1String("wrong code"))) << cliErr.toStdString();
    EXPECT_EQ(cli({"--disarm"}, "2580\n"), 0) << cliErr.toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("disarmed by anna"))) << out().toStdString();
    EXPECT_EQ(cli({"--status"}), 0);
    EXPECT_TRUE(out().startsWith(QLatin1String("state: disarmed"))) << out().toStdString();
    EXPECT_EQ(cli({"--arm", "away"}, "2580\n"), 0) << cliErr.toStdString();
    EXPECT_EQ(cli({"--status", "--json"}), 0);
    EXPECT_TRUE(out().contains(QLatin1String("\"state\":\"armed_away\""))) << out().toStdString();
    // Nobody's code in the log or the history.
    EXPECT_FALSE(log().contains(QLatin1String("2580")));

    ASSERT_EQ(::kill(panel.pid(), SIGKILL), 0);
    ASSERT_TRUE(panel.wait(std::chrono::seconds(10)));
    // No panel: the state comes from the database.
    EXPECT_EQ(cli({"--status", "--json"}), 0) << cliErr.toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"state\":\"armed_away\""))) << out().toStdString();
    EXPECT_EQ(cli({"--disarm"}, "2580\n"), 1);
    EXPECT_TRUE(cliErr.contains(QLatin1String("no panel is running"))) << cliErr.toStdString();

    startPanel(nowhere, nowhere);
    EXPECT_TRUE(loggedWithin("arming state armed_away restored"));
    EXPECT_EQ(cli({"--history", "--json"}), 0);
    EXPECT_TRUE(out().contains(QLatin1String("\"user\":\"anna\""))) << out().toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"via\":\"cli\"")));
    EXPECT_FALSE(out().contains(QLatin1String("2580")));
}

}  // namespace
