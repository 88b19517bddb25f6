// SPDX-License-Identifier: MIT
// Runs the tests inside a QApplication on Qt's offscreen platform, so windows
// are real widgets with a real event loop but never reach a screen.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window keeps the applied number under XDG_CONFIG_HOME and its
    // database under XDG_STATE_HOME: never in the user's own (fixtures that look at it use folders
    // of their own).
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(configHome.path() + QLatin1String("/state")));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
