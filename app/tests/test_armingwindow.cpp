// SPDX-License-Identifier: MIT
// The window once a user exists: the arming bar above the form, the code page with its
// finger-sized keys, a disarm by touch, and nothing clipped or overlapping at the window's
// natural size and on the board's 800 x 480 screen.
#include "wirelessalarmwidget.h"

#include "codepad.h"
#include "confighome.h"
#include "panelcore.h"
#include "panelstore.h"
#include "usercode.h"

#include <loopback/loopback.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs the real window with a core of its own. Gateway and SMS host are a random loopback address,
// so the tests depend on no device. With one user and no stored state the panel comes up armed
// away.
class ArmingWindowTest : public ::testing::Test
{
protected:
    // The user is stored, and that store closed, before the window exists, so its core finds anna
    // when it loads. Loading goes on in the background, and the arming bar becoming visible is the
    // sign that it has finished.
    void SetUp() override
    {
        home = std::make_unique<TempConfigHome>();
        {
            PanelStore store(home->databaseFile());
            QString error;
            ASSERT_TRUE(store.open(&error)) << error.toStdString();
            ASSERT_TRUE(
                store.addUser({QStringLiteral("anna"), hashCode("2580", 1000), false}, &error));
        }
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        window = std::make_unique<WirelessAlarmWidget>(nowhere, nowhere);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return child<QWidget>("armingBar")->isVisible(); }, 5000));
    }

    // The window holds the core that uses the database in home, so it has to go first.
    void TearDown() override
    {
        window.reset();
        home.reset();
    }

    // Finds a widget at any depth by its object name, so renaming one in the window breaks these
    // tests at run time, not at compile time. A missing name is reported with the name itself.
    template <typename T>
    T *child(const char *name) const
    {
        T *w = window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // geometry() is relative to a widget's own parent. Mapped to the window, the rectangles of
    // widgets in different containers can be compared.
    QRect inWindow(const char *name) const
    {
        const QWidget *w = child<QWidget>(name);
        return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    }

    // A resize or a new text only posts a layout request. Geometry read before that request is
    // delivered may still be the old one, so call this before measuring. The null receiver means
    // every object's requests.
    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    // The click is handled before this returns, so what a button does directly, such as opening
    // the code page, can be checked on the next line. What the core answers has to be waited for.
    void touch(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }

    std::unique_ptr<TempConfigHome> home;
    std::unique_ptr<WirelessAlarmWidget> window;
};

TEST_F(ArmingWindowTest, NothingIsClippedOrOverlapsAtTheNaturalSizeNorOnTheBoardScreen)
{
    const QSize natural = window->size();
    // Checked first: if the natural size were larger than the board's screen, the second round of
    // the loop could not shrink the window to it.
    EXPECT_LE(natural.width(), 800);
    EXPECT_LE(natural.height(), 480);
    for (const QSize size : {natural, QSize(800, 480)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        settle();
        const QRect all(QPoint(0, 0), window->size());
        const char *const bar[] = {"armingState", "armAwayButton", "armHomeButton", "disarmButton"};
        for (const char *name : bar) {
            const QRect r = inWindow(name);
            EXPECT_TRUE(all.contains(r)) << name;
            EXPECT_FALSE(r.intersects(inWindow("groupBox"))) << name;
            // A widget inside the window can still be squeezed; below its minimum size hint its
            // text would be cut.
            EXPECT_GE(r.height(), child<QWidget>(name)->minimumSizeHint().height()) << name;
        }
        // The state's longest text, with its countdown, fits.
        auto *state = child<QLabel>("armingState");
        // The long text is set and taken back without a layout pass in between, so width() is
        // still the room the layout gave the label for its ordinary text, and that room must be
        // enough for the longest one.
        const QString shown = state->text();
        state->setText(QStringLiteral("ENTRY DELAY 300 s"));
        EXPECT_LE(state->sizeHint().width(), state->width());
        state->setText(shown);
        // The three buttons are compared as neighbours: away with home, then home with disarm.
        EXPECT_FALSE(inWindow("armAwayButton").intersects(inWindow("armHomeButton")));
        EXPECT_FALSE(inWindow("armHomeButton").intersects(inWindow("disarmButton")));
        // The form below keeps the room its contents need.
        for (const char *group : {"groupBox", "groupBox_2"}) {
            EXPECT_TRUE(all.contains(inWindow(group))) << group;
            EXPECT_GE(child<QWidget>(group)->height(),
                      child<QWidget>(group)->minimumSizeHint().height())
                << group;
        }
        EXPECT_FALSE(inWindow("groupBox").intersects(inWindow("groupBox_2")));

        // The code page covers the window; its keys are at least 60 px and apart.
        touch("disarmButton");
        settle();
        ASSERT_TRUE(child<QWidget>("codePad")->isVisible());
        EXPECT_EQ(inWindow("codePad"), all);
        // Each key is compared with those already collected, so with 13 keys every pair is checked
        // once.
        QList<QRect> keys;
        for (const char *name :
             {"codeKey1", "codeKey2", "codeKey3", "codeKey4", "codeKey5", "codeKey6", "codeKey7",
              "codeKey8", "codeKey9", "codeKeyBack", "codeKey0", "codeKeyOK", "codeCancel"}) {
            const QRect r = inWindow(name);
            EXPECT_GE(r.width(), CodePad::KeySize) << name;
            EXPECT_GE(r.height(), CodePad::KeySize) << name;
            EXPECT_TRUE(all.contains(r)) << name;
            for (const QRect &other : keys)
                EXPECT_FALSE(r.intersects(other)) << name;
            keys << r;
        }
        // Closes the page so that the next size starts from the form again, with the disarm button
        // within reach.
        touch("codeCancel");
        EXPECT_FALSE(child<QWidget>("codePad")->isVisible());
    }
}

// The page closes at OK without waiting for the verdict; the result arrives later in the state
// label and the note.
TEST_F(ArmingWindowTest, DisarmByTouchShowsDotsAndTheNewState)
{
    EXPECT_EQ(window->core()->state(), ArmState::ArmedAway);
    EXPECT_EQ(child<QLabel>("armingState")->text(), QStringLiteral("ARMED AWAY"));
    touch("disarmButton");
    for (const char *key : {"codeKey2", "codeKey5", "codeKey8", "codeKey0"})
        touch(key);
    const QString dots = child<QLabel>("codeDots")->text();
    // One dot for each of the four digits typed, and nothing of the digits themselves.
    EXPECT_EQ(dots, QString(4, QChar(0x25CF)));
    touch("codeKeyOK");
    EXPECT_FALSE(child<QWidget>("codePad")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return child<QLabel>("armingState")->text() == QLatin1String("DISARMED"); }, 5000));
    EXPECT_EQ(child<QLabel>("armingNote")->text(), QStringLiteral("disarmed by anna"));

    // A wrong code says so and changes nothing.
    touch("armAwayButton");
    for (const char *key : {"codeKey1", "codeKey1", "codeKey1", "codeKey1"})
        touch(key);
    touch("codeKeyOK");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return child<QLabel>("armingNote")->text() == QLatin1String("wrong code"); }, 5000));
    // The panel was disarmed before the attempt, so a wrong code that armed it after all would
    // show here.
    EXPECT_EQ(window->core()->state(), ArmState::Disarmed);
}

// Both alarms are active together, which gives the banner more text than either alone. The natural
// size is taken before they are raised.
TEST_F(ArmingWindowTest, TheAlarmBannerTakesTheNotesPlaceWithoutGrowingTheWindow)
{
    const QSize natural = window->size();
    window->core()->sensorReport(SensorKind::Gas, true, 0x0004);
    window->core()->sensorReport(SensorKind::Presence, true, 0x0002);
    auto *banner = child<QLabel>("alarmBanner");
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 5000));
    EXPECT_FALSE(child<QLabel>("armingNote")->isVisible());
    for (const QSize size : {natural, QSize(800, 480)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        settle();
        // A window cannot be made smaller than its layout's minimum. If the banner raised that
        // minimum, the resize would stop short and the sizes would differ.
        EXPECT_EQ(window->size(), size);
        const QRect r = inWindow("alarmBanner");
        EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(r));
        for (const char *other : {"armingState", "armAwayButton", "groupBox"})
            EXPECT_FALSE(r.intersects(inWindow(other))) << other;
        // Cut with "..." where the whole text has no room, never clipped.
        EXPECT_LE(banner->fontMetrics().horizontalAdvance(banner->text()),
                  banner->contentsRect().width());
        // Gas leads although presence was reported after it. Where the text is cut, only its
        // beginning is sure to remain, so GAS alone is enough.
        EXPECT_TRUE(banner->text().startsWith(QStringLiteral("GAS \u2014 0004")) ||
                    banner->text().startsWith(QStringLiteral("GAS")))
            << banner->text().toStdString();
    }
}

// The body at the test's fonts and at 1.1 and 1.2 times them, as the board's are larger; the
// fonts as they were afterwards.
void atBoardFontScales(const std::function<void()> &body)
{
    // Each scale starts from this copy, so they do not multiply: a font of 10 points gives 10, 11
    // and 12, not 13.2. It has to be a font sized in points, as pointSizeF() is -1 for one sized
    // in pixels.
    const QFont font = QApplication::font();
    for (const qreal scale : {1.0, 1.1, 1.2}) {
        SCOPED_TRACE(scale);
        QFont bigger = font;
        bigger.setPointSizeF(font.pointSizeF() * scale);
        QApplication::setFont(bigger);
        body();
    }
    // Reached even when an ASSERT in the body fails, since that returns from the body alone, so
    // later tests get the ordinary font.
    QApplication::setFont(font);
}

// The board's screen holds the form alone with nothing to spare: the bar may cost it no height,
// and a window that fits exactly keeps its size when the first user comes while it is shown.
// At the test's fonts and at larger ones, as the board's are.
TEST(ArmingWindowHeight, TheArmingBarTakesNoHeightFromTheForm)
{
    atBoardFontScales([] {
        TempConfigHome home;
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        WirelessAlarmWidget window(nowhere, nowhere);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // No user exists yet, so this is the least height of the form without the bar, and the
        // window is set to exactly that, with no pixel to spare.
        const QSize formOnly(800, window.minimumSizeHint().height());
        window.resize(formOnly);
        // The user below is to arrive while the panel runs, so the window's own store must have
        // opened the database first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.core()->store()->isOpen(); }, 5000));
        {
            PanelStore store(home.databaseFile());
            QString error;
            ASSERT_TRUE(store.open(&error)) << error.toStdString();
            ASSERT_TRUE(
                store.addUser({QStringLiteral("anna"), hashCode("2580", 1000), false}, &error));
        }
        // The user was written through another store object; this call makes the core read the
        // users again.
        window.core()->reloadUsers();
        auto *bar = window.findChild<QWidget *>(QStringLiteral("armingBar"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        EXPECT_LE(window.minimumSizeHint().height(), formOnly.height());
        // Had the bar needed more height, Qt would have enlarged the shown window to its new
        // minimum.
        EXPECT_EQ(window.size(), formOnly);
    });
}

// Two windows are made one after the other in the same folders: the first, before any link is
// configured, gives the height to keep, and the second has the links line.
TEST(ArmingWindowHeight, TheLinksLineTakesNoHeightFromTheFormEither)
{
    TempConfigHome home;
    const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
    int formOnly = 0;
    {
        WirelessAlarmWidget window(nowhere, nowhere);
        formOnly = window.minimumSizeHint().height();
    }
    {
        // Written and closed in a block of its own, because the second window reads the settings
        // when it is made. Both hosts are the loopback address, so MQTT stays in its retry state.
        QSettings settings(home.settingsFile(), QSettings::NativeFormat);
        settings.setValue(QStringLiteral("mqtt/host"), QString::fromLatin1(nowhere));
        settings.setValue(QStringLiteral("mqtt/id"), QStringLiteral("p1"));
        settings.setValue(QStringLiteral("centre/host"), QString::fromLatin1(nowhere));
        settings.setValue(QStringLiteral("centre/port"), 9);
        settings.setValue(QStringLiteral("centre/account"), QStringLiteral("1234"));
    }
    WirelessAlarmWidget window(nowhere, nowhere);
    auto *links = window.findChild<QLabel *>(QStringLiteral("linksState"));
    // The window is never shown, so isVisible() would stay false; isVisibleTo() tells whether the
    // label would appear if it were.
    ASSERT_TRUE(QTest::qWaitFor([&] { return links->isVisibleTo(&window); }, 5000));
    EXPECT_TRUE(links->text().startsWith(QLatin1String("MQTT: not connected, retrying")))
        << links->text().toStdString();
    EXPECT_TRUE(links->text().endsWith(QLatin1String("   Centre: connecting")))
        << links->text().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_LE(window.minimumSizeHint().height(), formOnly);
}

// Four links and users on the board's screen: the links take two lines, each whole, and the
// window still needs no more height than the form alone, at the test's fonts and at larger ones.
TEST(ArmingWindowHeight, FourLinksTakeTwoLinesAndNoHeightFromTheForm)
{
    // Repeated for each font scale with new folders, so neither the user nor the settings of one
    // round reach the next.
    atBoardFontScales([] {
        TempConfigHome home;
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        int formOnly = 0;
        {
            // Measured under the scaled font, before links and user exist; a height taken at
            // another scale would not be comparable.
            WirelessAlarmWidget bare(nowhere, nowhere);
            formOnly = bare.minimumSizeHint().height();
        }
        {
            QSettings settings(home.settingsFile(), QSettings::NativeFormat);
            settings.setValue(QStringLiteral("mqtt/host"), QString::fromLatin1(nowhere));
            settings.setValue(QStringLiteral("centre/host"), QString::fromLatin1(nowhere));
            settings.setValue(QStringLiteral("centre/port"), 9);
            settings.setValue(QStringLiteral("centre/account"), QStringLiteral("1234"));
            settings.setValue(QStringLiteral("tags/reader"), QStringLiteral("125k"));
            // A path inside the temporary folder that nothing creates, so the tag link has a line
            // to show without any reader attached.
            settings.setValue(QStringLiteral("tags/device"), home.path() + QLatin1String("/none"));
            PanelStore store(home.databaseFile());
            QString error;
            ASSERT_TRUE(store.open(&error)) << error.toStdString();
            ASSERT_TRUE(
                store.addUser({QStringLiteral("anna"), hashCode("2580", 1000), false}, &error));
        }
        WirelessAlarmWidget window(nowhere, nowhere);
        window.resize(800, formOnly);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto *links = window.findChild<QLabel *>(QStringLiteral("linksState"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Waits for the fullest window: users loaded, which brings the arming bar, and
                // exactly one line break, which means two lines of links. The height is only worth
                // measuring with both present.
                return window.core()->hasUsers() && links && links->isVisible() &&
                       links->text().count(QLatin1Char('\n')) == 1;
            },
            5000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        EXPECT_LE(window.minimumSizeHint().height(), formOnly);
        // A label may keep its height and still cut a line at the side, so each line's text width
        // is compared with the room inside the label.
        for (const QString &line : links->text().split(QLatin1Char('\n')))
            EXPECT_LE(links->fontMetrics().horizontalAdvance(line), links->contentsRect().width())
                << line.toStdString();
    });
}

}  // namespace
