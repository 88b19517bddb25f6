// SPDX-License-Identifier: MIT
#include "cursorblinkidle.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the blink ticks of a line edit: the timer events of its text
// control, the object that toggles the cursor.
class BlinkTicks : public QObject
{
public:
    explicit BlinkTicks(QLineEdit *edit)
    {
        // The text control's class is private to Qt, so it is found by its class name among the
        // direct children. If none matches, control stays null, which the test checks before it
        // trusts a count of zero ticks.
        for (QObject *child : edit->findChildren<QObject *>(Qt::FindDirectChildrenOnly)) {
            if (qstrcmp(child->metaObject()->className(), "QWidgetLineControl") == 0) {
                control = child;
                control->installEventFilter(this);
            }
        }
    }
    QObject *control = nullptr;
    int ticks = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++ticks;
        // Passing the event on leaves the blinking itself undisturbed by the count.
        return false;
    }
};

// Runs the event loop for `ms` and returns the ticks that came meanwhile.
int ticksDuring(BlinkTicks &blink, int ms)
{
    const int before = blink.ticks;
    bool done = false;
    QTimer::singleShot(ms, [&done] { done = true; });
    // The extra 5 s only allow for a timer that fires late; normally the wait ends after ms.
    EXPECT_TRUE(QTest::qWaitFor([&done] { return done; }, ms + 5000));
    return blink.ticks - before;
}

constexpr int kFlashMs = 100;  // a quick blink: ticks every 50 ms
// Leaves room for about six ticks of 50 ms before the blinking stops, so a test can see two of
// them first.
constexpr int kIdleMs = 300;
constexpr int kWait = 10000;  // bound of every wait for an event

// The flash time belongs to the whole application, so savedFlash takes it before SetUp() changes
// it and TearDown() puts it back for later tests.
struct CursorBlinkIdleTest : ::testing::Test {
    int savedFlash = QApplication::cursorFlashTime();
    QWidget window;
    QLineEdit *edit = new QLineEdit(&window);
    QLineEdit *other = new QLineEdit(&window);

    void SetUp() override
    {
        QApplication::setCursorFlashTime(kFlashMs);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        edit->setFocus();
        // The cursor blinks only in a focused field of an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(edit->hasFocus());
    }
    void TearDown() override { QApplication::setCursorFlashTime(savedFlash); }
};

TEST_F(CursorBlinkIdleTest, BlinkStopsWhenIdleAndStartsAgainAtTheNextInput)
{
    BlinkTicks blink(edit);
    ASSERT_NE(blink.control, nullptr);
    CursorBlinkIdle idle(nullptr, kIdleMs);
    QSignalSpy changed(&idle, &CursorBlinkIdle::blinkingChanged);
    EXPECT_TRUE(idle.isBlinking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return blink.ticks >= 2; }, kWait))
        << "a focused field blinks";

    // Call this while the cursor still blinks: it waits for a new signal, and a stop that has
    // already happened would be cleared and then waited for in vain.
    const auto stopsAgain = [&] {
        changed.clear();
        ASSERT_TRUE(changed.wait(kWait));
        EXPECT_FALSE(changed.takeFirst().at(0).toBool());
        EXPECT_FALSE(idle.isBlinking());
        EXPECT_EQ(QApplication::cursorFlashTime(), 0);
        // Still: not one tick in ten former blink phases.
        EXPECT_EQ(ticksDuring(blink, 10 * kFlashMs / 2), 0);
    };
    // The first two checks run before the event loop does, so the input itself must have restarted
    // the blinking. The ticks are then counted from the present value, as earlier phases left
    // theirs in the total.
    const auto blinksAgain = [&](const char *input) {
        SCOPED_TRACE(input);
        EXPECT_TRUE(idle.isBlinking());
        EXPECT_EQ(QApplication::cursorFlashTime(), kFlashMs);
        const int before = blink.ticks;
        EXPECT_TRUE(QTest::qWaitFor([&] { return blink.ticks >= before + 2; }, kWait));
    };

    stopsAgain();
    QTest::keyClick(edit, Qt::Key_5);
    blinksAgain("key");
    EXPECT_EQ(edit->text(), "5");

    stopsAgain();
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    blinksAgain("click");

    stopsAgain();
    // The test owns the simulated touch screen.
    const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
    // Each statement sends its event when its temporary sequence object is destroyed, so press and
    // release arrive separately. The edit's geometry is already in the window's coordinates.
    QTest::touchEvent(&window, touch.get()).press(0, edit->geometry().center(), &window);
    QTest::touchEvent(&window, touch.get()).release(0, edit->geometry().center(), &window);
    blinksAgain("touch");

    stopsAgain();
}

TEST_F(CursorBlinkIdleTest, PutsTheFlashTimeBackWhenItGoes)
{
    {
        // The inner scope destroys idle while the flash time is 0, so the check after it sees what
        // the destructor restored.
        CursorBlinkIdle idle(nullptr, kIdleMs);
        QSignalSpy changed(&idle, &CursorBlinkIdle::blinkingChanged);
        ASSERT_TRUE(changed.wait(kWait));
        EXPECT_EQ(QApplication::cursorFlashTime(), 0);
    }
    EXPECT_EQ(QApplication::cursorFlashTime(), kFlashMs);
}

}  // namespace
