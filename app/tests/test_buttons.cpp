// SPDX-License-Identifier: MIT
// The Status group's buttons: "Test SMS" through the SMS simulator, and the
// full-window history with "Back"; an alarm brings the main window back.
#include "wirelessalarmwidget.h"

#include "confighome.h"
#include "panelinput.h"
#include "twinklinglabel.h"

#include <loopback/loopback.h>
#include <smssim/simulator.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Drives the real window through its widgets: the SMS simulator receives what the window sends,
// while the gateway host is a random loopback address at which the fixture starts no gateway.
// Sensor reports therefore enter through panelinput::report(), which calls the window's callback
// directly. The fixture is built anew for each test, so the applied number, the history and the
// received SMS start empty.
class PanelButtonsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sms.start());
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        window =
            std::make_unique<WirelessAlarmWidget>(nowhere, QByteArray::fromStdString(sms.host()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // A missing widget is recorded as a failure but does not stop the test, so the null pointer
    // still reaches the caller.
    template <typename T>
    T *child(const char *name) const
    {
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Declared before the window so that the folders are redirected when the window is built and
    // put back only after it is destroyed, members going in reverse order.
    TempConfigHome configHome;
    smssim::Simulator sms;
    std::unique_ptr<WirelessAlarmWidget> window;
};

TEST_F(PanelButtonsTest, TestSmsGoesToTheAppliedNumberAndOnlyWhenOneIsApplied)
{
    auto *button = child<QPushButton>("testSmsButton");
    auto *line = child<QLabel>("smsState");
    EXPECT_FALSE(button->isEnabled());
    panelinput::apply(*window, QStringLiteral("13800138000"));
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // sms()[0] may be read only once an SMS has arrived.
    ASSERT_TRUE(sms.wait_sms(1, 10s));
    EXPECT_EQ(sms.sms()[0].text, "Alarm panel test message");
    EXPECT_EQ(sms.sms()[0].phone, "13800138000");
    // The simulator can have the SMS before the window shows the result, so the label is polled
    // for up to 10 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return line->text().startsWith(QLatin1String("SMS (test): sent to 13800138000 at "));
        },
        10000))
        << line->text().toStdString();
    panelinput::apply(*window, QString());
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(PanelButtonsTest, HistoryCoversTheWindowUntilBackOrAnAlarm)
{
    // Built at the first press: an alarm before it finds no view to close.
    EXPECT_EQ(window->findChild<QWidget *>(QStringLiteral("historyView")), nullptr);
    // Node type 6 with data 1 raises the gas alarm, here while no history view exists.
    panelinput::report(*window, 6, {1});
    EXPECT_TRUE(child<TwinklingLabel>("gasSensorLabel")->isTwinkling());
    panelinput::apply(*window, QStringLiteral("112"));
    QTest::mouseClick(child<QPushButton>("historyButton"), Qt::LeftButton);
    auto *view = child<QWidget>("historyView");
    auto *list = child<QListWidget>("historyList");
    ASSERT_TRUE(view && list);
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(view->geometry(), window->rect());
    // Newest first: the number applied last, the start before it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The oldest entry in the last row, with at least one above it, shows that the list is
            // filled before row 0 is checked.
            return list->count() >= 2 &&
                   list->item(list->count() - 1)->text().endsWith(QLatin1String("panel started"));
        },
        10000));
    EXPECT_TRUE(list->item(0)->text().endsWith(QLatin1String("number 112 applied")))
        << list->item(0)->text().toStdString();
    // The open view has to follow a change of the window's size, not just take its size when
    // opened.
    window->resize(800, 480);
    EXPECT_EQ(view->geometry(), window->rect());

    QTest::mouseClick(child<QPushButton>("historyBackButton"), Qt::LeftButton);
    EXPECT_FALSE(view->isVisible());

    QTest::mouseClick(child<QPushButton>("historyButton"), Qt::LeftButton);
    ASSERT_TRUE(view->isVisible());
    panelinput::report(*window, 6, {0});  // an all-clear leaves it open
    EXPECT_TRUE(view->isVisible());
    // After the 0 above, this 1 is a new alarm and not a repeat of the first one.
    panelinput::report(*window, 6, {1});
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(child<TwinklingLabel>("gasSensorLabel")->isTwinkling());
}

}  // namespace
