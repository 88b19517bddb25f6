// SPDX-License-Identifier: MIT
// SMS commands to the program: alarmpanel --sms-from add|remove|list, and a running panel with
// a user that the SMS simulator's commands disarm from an added number, that stops listening to
// a number once it is removed, and whose --status tells that it listens.
#include "panelprocess.h"

#include <smssim/simulator.h>

#include <QSettings>

#include <csignal>

namespace {

class SmsFromProcessTest : public QuickArmingProcessTest
{ };

TEST_F(SmsFromProcessTest, NumbersAreAddedListedAndRemoved)
{
    runSteps({
        {{"--sms-from", "list"}, 0, "", ""},
        {{"--sms-from", "add", "+4917612345678"}, 0, nullptr, ""},
        {{"--sms-from", "add", "200"}, 0, nullptr, ""},
        {{"--sms-from", "add", "200"}, 1, nullptr, "200 is on the list already"},
        {{"--sms-from", "add", "12-34"}, 2, nullptr, "digits only"},
        {{"--sms-from", "add"}, 2, nullptr, "needs a number"},
        {{"--sms-from", "drop", "200"}, 2, nullptr, "add, remove or list"},
        {{"--sms-from", "list"}, 0, "+4917612345678\n200\n", ""},
        {{"--sms-from", "remove", "300"}, 1, nullptr, "300 is not on the list"},
        {{"--sms-from", "remove", "+4917612345678"}, 0, nullptr, ""},
        {{"--sms-from", "list"}, 0, "200\n", ""},
    });
}

TEST_F(SmsFromProcessTest, ARunningPanelObeysAnAddedNumberAndForgetsARemovedOne)
{
    ASSERT_EQ(cli({"--user", "add", "anna"}, "1234\n"), 0) << cliErr.toStdString();
    ASSERT_EQ(cli({"--sms-from", "add", "200"}), 0) << cliErr.toStdString();
    smssim::Simulator sms;
    ASSERT_TRUE(sms.start());
    startPanel("127.0.0.1", sms.host());
    ASSERT_TRUE(sms.wait_receivers(1, std::chrono::seconds(20)));
    ASSERT_TRUE(loggedWithin("SMS commands: receiver registered"));

    sms.push(smssim::incoming_sms_line("200", "2026/12/13,21:03:05", "1234 DISARM"));
    ASSERT_TRUE(sms.wait_sms(1, std::chrono::seconds(10)));
    EXPECT_EQ(sms.sms()[0].phone, "200");
    EXPECT_EQ(sms.sms()[0].text.rfind("Alarm panel: disarmed by anna at ", 0), 0u);
    ASSERT_EQ(cli({"--status", "--json"}), 0) << cliErr.toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"state\":\"disarmed\""))) << out().toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"via\":\"sms\""))) << out().toStdString();
    EXPECT_TRUE(out().contains(QLatin1String("\"smsCommands\":\"SMS commands: listening\"")));

    // Removed: the running panel is told, and 200 is a stranger from then on.
    ASSERT_EQ(cli({"--sms-from", "remove", "200"}), 0) << cliErr.toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sms.push(smssim::incoming_sms_line("200", "t", "1234 ARM"));
            return log().contains(QLatin1String("may not command ignored (8 bytes) from 200"));
        },
        10000))
        << log().toStdString();
    ASSERT_EQ(cli({"--status", "--json"}), 0);
    EXPECT_TRUE(out().contains(QLatin1String("\"state\":\"disarmed\""))) << out().toStdString();
    EXPECT_EQ(sms.sms().size(), 1u);
    EXPECT_FALSE(log().contains(QLatin1String("1234")));
    ASSERT_EQ(::kill(panel.pid(), SIGTERM), 0);
    EXPECT_TRUE(panel.wait(std::chrono::seconds(20)));
}

}  // namespace
