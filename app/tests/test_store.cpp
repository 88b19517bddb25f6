// SPDX-License-Identifier: MIT
// The applied number survives a restart: stored with QSettings under
// XDG_CONFIG_HOME when Apply returns, read back by the next window.
#include "wirelessalarmwidget.h"

#include "commandline.h"
#include "confighome.h"
#include "historycli.h"
#include "panelinput.h"
#include "panelstore.h"
#include "phonestore.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class PanelStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sms.start()); }
    void TearDown() override
    {
        sms.stop();
        window.reset();
    }

    // A new window, as after a restart of the panel.
    void restart()
    {
        window.reset();
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        window =
            std::make_unique<WirelessAlarmWidget>(nowhere, QByteArray::fromStdString(sms.host()));
        edit = window->findChild<QLineEdit *>(QStringLiteral("alarmPhoneEdit"));
        current = window->findChild<QLineEdit *>(QStringLiteral("currentPhoneNumber"));
    }

    // What a reader of the file finds now, through a settings object of its own.
    QVariant storedPhone() const
    {
        return QSettings(configHome.settingsFile(), QSettings::NativeFormat)
            .value(QStringLiteral("phone"));
    }

    static ino_t inode(const QString &file)
    {
        struct stat st { };
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : 0;
    }

    TempConfigHome configHome;
    smssim::Simulator sms;
    std::unique_ptr<WirelessAlarmWidget> window;
    QLineEdit *edit = nullptr;
    QLineEdit *current = nullptr;
};

TEST_F(PanelStoreTest, AppliedNumberIsThereAfterARestartAndSendsTheAlarm)
{
    restart();
    EXPECT_TRUE(current->text().isEmpty());
    panelinput::apply(*window, QStringLiteral("+8613800138000"));
    // On disk when Apply returns, in the file the documentation names.
    EXPECT_TRUE(QFile::exists(configHome.settingsFile()));
    EXPECT_EQ(storedPhone().toString(), QStringLiteral("+8613800138000"));

    restart();
    EXPECT_EQ(current->text(), QStringLiteral("+8613800138000"));
    EXPECT_EQ(edit->text(), QStringLiteral("+8613800138000"));
    // The restored number is the one the alarm goes to.
    std::thread eventThread([&] {
        char alarm = 1;
        WirelessAlarmWidget::cbNewData(window.get(), 3, 1, 6, 0, &alarm, 1);
    });
    eventThread.join();
    QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
    ASSERT_TRUE(sms.wait_sms(1, 5s));
    EXPECT_EQ(sms.sms()[0].phone, "+8613800138000");
}

TEST_F(PanelStoreTest, NewNumberReplacesTheFileAndEmptyApplyClearsIt)
{
    restart();
    panelinput::apply(*window, QStringLiteral("111"));
    const ino_t first = inode(configHome.settingsFile());
    ASSERT_NE(first, ino_t(0));
    panelinput::apply(*window, QStringLiteral("222"));
    EXPECT_EQ(storedPhone().toString(), QStringLiteral("222"));
    // A new file renamed over the old one, never the old one rewritten in
    // place: a cut during the write leaves the old number whole.
    EXPECT_NE(inode(configHome.settingsFile()), first);

    // A number that cannot be sent changes nothing stored.
    panelinput::apply(*window, QStringLiteral("333-4"));
    EXPECT_EQ(storedPhone().toString(), QStringLiteral("222"));

    panelinput::apply(*window, QString());
    EXPECT_FALSE(storedPhone().isValid());
    restart();
    EXPECT_TRUE(current->text().isEmpty());
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST_F(PanelStoreTest, StoredNumberThatCannotBeSentIsNotUsed)
{
    QSettings(configHome.settingsFile(), QSettings::NativeFormat)
        .setValue(QStringLiteral("phone"), QStringLiteral("138-0013"));
    ASSERT_TRUE(QFile::exists(configHome.settingsFile()));
    restart();
    EXPECT_TRUE(current->text().isEmpty());
}

TEST(PhoneStore, StoreFailsWithAReasonWhenTheFolderCannotBeMade)
{
    // A plain file where the folder should be.
    TempConfigHome home;
    QFile blocker(home.path() + QLatin1String("/alarmpanel"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PhoneStore store;
    QString error;
    EXPECT_FALSE(store.store(QStringLiteral("112"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(store.load().isEmpty());
}

// The store's folders are the user's alone, whatever the umask; a symbolic link or another
// user's file in the database's place is refused, never followed or written.
TEST(PanelStoreFiles, PrivateFoldersAndNoForeignFiles)
{
    QTemporaryDir dir;
    const mode_t umaskBefore = ::umask(022);
    {
        PanelStore store(dir.path() + QLatin1String("/new/alarmpanel/alarmpanel.db"));
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
    }
    ::umask(umaskBefore);
    for (const char *folder : {"/new", "/new/alarmpanel"}) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(dir.path() + QLatin1String(folder)).constData(), &st),
                  0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }

    const QString target = dir.path() + QLatin1String("/elsewhere.db");
    const QString linked = dir.path() + QLatin1String("/linked.db");
    ASSERT_TRUE(QFile::link(target, linked));
    PanelStore viaLink(linked);
    QString error;
    EXPECT_FALSE(viaLink.open(&error));
    EXPECT_EQ(error, linked + QLatin1String(": a symbolic link, not opened"));
    EXPECT_FALSE(QFile::exists(target));

    if (::geteuid() == 0) {
        const QString foreign = dir.path() + QLatin1String("/foreign.db");
        QFile made(foreign);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.close();
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        PanelStore others(foreign);
        EXPECT_FALSE(others.open(&error));
        EXPECT_EQ(error,
                  foreign + QLatin1String(": owned by uid 65534, not by this user; not opened"));
    }
}

// Root on the board has no history of its own: --history reads the service's and says so.
TEST(HistoryCommand, ReadsTheServicesHistoryWhenTheCallerHasNone)
{
    QTemporaryDir caller, service;
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(caller.path()));
    {
        PanelStore store(service.path() + QLatin1String("/alarmpanel/alarmpanel.db"));
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        ASSERT_TRUE(store.addEvent(1000, QStringLiteral("alarm: episode started"), &error));
        ASSERT_TRUE(
            store.addEvent(2000, QStringLiteral("number \"1\x1b]0;x\x07\" refused"), &error));
    }
    PanelOptions options;
    options.serviceStateDir = service.path();
    const auto print = [&](bool json) {
        options.json = json;
        char *text = nullptr;
        size_t size = 0;
        std::FILE *out = open_memstream(&text, &size);
        const int status = printHistory(options, out, stderr);
        std::fclose(out);
        const std::string printed(text, size);
        std::free(text);
        EXPECT_EQ(status, 0);
        return printed;
    };
    const std::string lines = print(false);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "History of the panel's service, " +
                                                     service.path().toStdString() +
                                                     "/alarmpanel/alarmpanel.db:");
    EXPECT_NE(lines.find("alarm: episode started"), std::string::npos) << lines;
    EXPECT_NE(lines.find("number \"1\\x1B]0;x\\x07\" refused\n"), std::string::npos) << lines;
    // JSON stays one object a line.
    const std::string json = print(true);
    EXPECT_EQ(json.rfind("{\"event\":\"alarm: episode started\"", 0), 0u) << json;

    // The caller's own history, once there is one, comes first.
    {
        PanelStore own;
        QString error;
        ASSERT_TRUE(own.open(&error)) << error.toStdString();
    }
    EXPECT_EQ(print(false), "");
    qputenv("XDG_STATE_HOME", savedState);
}

}  // namespace
