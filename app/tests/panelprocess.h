// SPDX-License-Identifier: MIT
// The alarmpanel program run as a child process on the offscreen platform,
// with folders of its own and its log as the journal would receive it.
#pragma once

#include "childprocess.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#ifndef ALARMPANEL_PROGRAM
#error "ALARMPANEL_PROGRAM must name the program under test"
#endif

class PanelProcessTest : public ::testing::Test
{
protected:
    PanelProcessTest()
    {
        const std::string home = dir.path().toStdString();
        // No display and no platform chosen: what --help and --version meet.
        env = {{"DISPLAY", ChildProcess::Unset},
               {"WAYLAND_DISPLAY", ChildProcess::Unset},
               {"QT_QPA_PLATFORM", ChildProcess::Unset},
               {"JOURNAL_STREAM", ChildProcess::Unset},
               {"XDG_CONFIG_HOME", home + "/config"},
               {"XDG_STATE_HOME", home + "/state"},
               {"XDG_RUNTIME_DIR", home}};
        outFile = home + "/stdout.log";
        databaseFile = home + "/state/alarmpanel/alarmpanel.db";
        settingsFile = home + "/config/alarmpanel/alarmpanel.conf";
        errFile = home + "/stderr.log";
    }

    // Runs the panel with these arguments to its end; false when it did not
    // end within 20 s.
    bool run(const std::vector<std::string> &args)
    {
        truncate(errFile);
        return panel.start(ALARMPANEL_PROGRAM, args, env, outFile, errFile) &&
               panel.wait(std::chrono::seconds(20));
    }

    // Runs one of the program's commands without a display (--user, --status, ...) to its end,
    // with input as its standard input and its output in out and err (both emptied first),
    // beside a panel that may be running. Its exit status, or -1 when it did not exit within 20 s.
    int runCommand(const std::vector<std::string> &args, const std::string &input,
                   const std::string &out, const std::string &err)
    {
        const std::string inFile = dir.path().toStdString() + "/stdin";
        QFile in(QString::fromStdString(inFile));
        if (!in.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            in.write(input.data(), qint64(input.size())) != qint64(input.size()))
            return -1;
        in.close();
        truncate(err);
        ChildProcess command;
        command.setInputFile(inFile);
        if (!command.start(ALARMPANEL_PROGRAM, args, env, out, err) ||
            !command.wait(std::chrono::seconds(20)) || !command.exited())
            return -1;
        return command.exitCode();
    }

    // runCommand with its standard output kept for out() and its standard error in cliErr.
    int cli(const std::vector<std::string> &args, const std::string &input = {})
    {
        const std::string err = dir.path().toStdString() + "/cli.err";
        cliOut = dir.path().toStdString() + "/cli.out";
        const int status = runCommand(args, input, cliOut, err);
        cliErr = read(err);
        return status;
    }
    QString out() const { return read(cliOut); }

    // One command of a table: its exit status, its standard output when `out` is given, and
    // a text its standard error contains.
    struct CliStep {
        std::vector<std::string> args;
        int status;
        const char *out;
        const char *err;
    };
    void runSteps(const std::vector<CliStep> &steps)
    {
        for (const CliStep &s : steps) {
            std::string line;
            for (const std::string &a : s.args)
                line += a + " ";
            SCOPED_TRACE(line);
            EXPECT_EQ(cli(s.args), s.status) << cliErr.toStdString();
            if (s.out) {
                EXPECT_EQ(out().toStdString(), s.out);
            }
            EXPECT_TRUE(cliErr.contains(QLatin1String(s.err))) << cliErr.toStdString();
        }
    }

    // Starts the panel on the offscreen platform; its standard error goes to
    // a file that JOURNAL_STREAM names, as systemd does with the journal.
    void startPanel(const std::string &gatewayHost, const std::string &smsHost,
                    std::vector<std::string> more = {})
    {
        truncate(errFile);
        struct stat st { };
        ASSERT_EQ(::stat(errFile.c_str(), &st), 0);
        env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        env["QT_QPA_PLATFORM"] = "offscreen";
        std::vector<std::string> args{"--gateway-host", gatewayHost, "--sms-host", smsHost};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(panel.start(ALARMPANEL_PROGRAM, args, env, outFile, errFile));
    }

    static void truncate(const std::string &file)
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }

    static QString read(const std::string &file)
    {
        QFile f(QString::fromStdString(file));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    QString log() const { return read(errFile); }

    // Waits (bounded) until the panel has written this text to its log.
    bool loggedWithin(const std::string &text, int timeoutMs = 20000) const
    {
        const QString wanted = QString::fromStdString(text);
        const bool seen = QTest::qWaitFor([&] { return log().contains(wanted); }, timeoutMs);
        if (!seen)
            ADD_FAILURE() << "not in the log: " << text << "\n" << log().toStdString();
        return seen;
    }

    QTemporaryDir dir;
    std::map<std::string, std::string> env;
    std::string outFile;
    std::string errFile;
    std::string databaseFile;
    std::string settingsFile;
    ChildProcess panel;
    std::string cliOut;
    QString cliErr;
};

// The program with users whose codes check quickly (a low key-derivation cost) and no exit
// delay: arming takes effect at once.
class QuickArmingProcessTest : public PanelProcessTest
{
protected:
    void SetUp() override
    {
        QSettings settings(QString::fromStdString(settingsFile), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("codes/kdfIterations"), 1000);
        settings.setValue(QStringLiteral("arming/exitDelay"), 0);
        settings.sync();
    }
};
