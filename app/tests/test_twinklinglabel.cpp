// SPDX-License-Identifier: MIT
#include "twinklinglabel.h"

#include <QImage>
#include <QMetaMethod>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Each call makes a pixmap with a cache key of its own, which is how the tests tell the red
// picture from the blue one.
QPixmap solid(Qt::GlobalColor color)
{
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(color);
    return QPixmap::fromImage(img);
}

// Holds a label that already has the red picture, with its timer. Most tests call the timeout slot
// by hand and never enter the event loop, so the real timer adds no ticks and the phase after each
// step is exact.
class TwinklingLabelTest : public ::testing::Test
{
protected:
    TwinklingLabelTest()
    {
        label.setPixmap(red);
        // The timer is reached as a child object of the label; the first test checks that one was
        // found.
        timer = label.findChild<QTimer *>();
    }

    // What the base label displays: null while blank.
    QPixmap displayed() const { return static_cast<const QLabel &>(label).pixmap(); }
    bool blank() const { return displayed().isNull(); }
    // Compares identity, not pixels: copies of one pixmap share the key, while an equal picture
    // made anew would not match.
    bool shows(const QPixmap &p) const { return displayed().cacheKey() == p.cacheKey(); }
    // One blink tick, exactly as the timer delivers it.
    void tick() { ASSERT_TRUE(QMetaObject::invokeMethod(&label, "onTimeout")); }

    QPixmap red = solid(Qt::red);
    QPixmap blue = solid(Qt::blue);
    TwinklingLabel label;
    QTimer *timer = nullptr;
};

TEST_F(TwinklingLabelTest, NewLabelIsBlankAndIdleEvenWithAPicture)
{
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(label.isTwinkling());
    EXPECT_FALSE(timer->isActive());
    // Blinking needs a timeout after every interval, which a single-shot timer would not give.
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_TRUE(blank());
}

// Integer division drops the remainder: 801 / 2 gives 400, 3 / 2 gives 1 and 1 / 2 gives 0. The
// label is not stopped between cases, so each start must also replace the interval of a running
// timer.
TEST_F(TwinklingLabelTest, TickIntervalIsHalfThePeriodTruncated)
{
    const struct {
        int period;
        int interval;
    } cases[] = {{800, 400}, {1000, 500}, {801, 400}, {1, 0}, {3, 1}};
    for (const auto &c : cases) {
        label.startTwinkling(c.period);
        EXPECT_TRUE(label.isTwinkling());
        EXPECT_EQ(timer->interval(), c.interval) << "period " << c.period;
    }
    label.stopTwinkling();
    EXPECT_FALSE(label.isTwinkling());
}

// A call by name without an argument works only because the meta-object lists the default-argument
// form as a method of its own.
TEST_F(TwinklingLabelTest, DefaultPeriodThroughTheMetaObjectIs1000)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&label, "startTwinkling"));
    EXPECT_TRUE(label.isTwinkling());
    EXPECT_EQ(timer->interval(), 500);
}

TEST_F(TwinklingLabelTest, PhasesAlternateFromBlank)
{
    label.startTwinkling(800);
    EXPECT_TRUE(blank()) << "starting displays nothing until the first tick";
    tick();
    EXPECT_TRUE(shows(red));
    tick();
    EXPECT_TRUE(blank());
    tick();
    EXPECT_TRUE(shows(red));
}

// The stop comes in the shown phase on purpose: if the phase were kept, the first tick after the
// restart would blank the label instead of showing red.
TEST_F(TwinklingLabelTest, StopBlanksAtOnceAndRestartBeginsBlank)
{
    label.startTwinkling(800);
    tick();
    ASSERT_TRUE(shows(red));
    label.stopTwinkling();
    EXPECT_TRUE(blank());
    EXPECT_FALSE(label.isTwinkling());

    label.startTwinkling(800);
    EXPECT_TRUE(blank());
    tick();
    EXPECT_TRUE(shows(red)) << "first tick after a restart enters the shown phase";
}

TEST_F(TwinklingLabelTest, StopWhenIdleKeepsItBlankAndIdle)
{
    label.stopTwinkling();
    EXPECT_TRUE(blank());
    EXPECT_FALSE(label.isTwinkling());
}

// Setting a picture only stores it. Red stays up for the rest of its phase, the next tick blanks
// it, and blue appears on the tick after that.
TEST_F(TwinklingLabelTest, NewPictureShowsFromTheNextShownPhase)
{
    label.startTwinkling(1000);
    tick();
    ASSERT_TRUE(shows(red));
    label.setPixmap(blue);
    EXPECT_TRUE(shows(red)) << "the picture on display stays until the next tick";
    tick();
    EXPECT_TRUE(blank());
    tick();
    EXPECT_TRUE(shows(blue));
}

// Unlike a stop followed by a start, a second start leaves the phase alone, so the next tick still
// goes from shown to blank.
TEST_F(TwinklingLabelTest, RestartWhileBlinkingChangesOnlyThePeriod)
{
    label.startTwinkling(800);
    tick();
    ASSERT_TRUE(shows(red));
    label.startTwinkling(1000);
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(shows(red)) << "phase and display are kept";
    tick();
    EXPECT_TRUE(blank());
}

TEST_F(TwinklingLabelTest, BlinksOnItsOwnInTheEventLoop)
{
    // A short period and a real timer: the display changes at least twice.
    QSignalSpy ticks(timer, &QTimer::timeout);
    // A period of 40 ms gives a tick every 20 ms, so three changes take about 60 ms, far below the
    // 5 s limit.
    label.startTwinkling(40);
    int changes = 0;
    bool wasBlank = blank();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The display is sampled, so two ticks between samples go uncounted. A counted change
            // still needs at least one tick, which is why the tick count is checked as a minimum.
            if (blank() != wasBlank) {
                wasBlank = blank();
                ++changes;
            }
            return changes >= 3;
        },
        5000));
    EXPECT_GE(ticks.count(), 3);
}

TEST_F(TwinklingLabelTest, PictureFileIsReadWhenFirstShown)
{
    const struct {
        const char *file;
        QSize shown;  // empty: stays blank
    } cases[] = {{":/pic/gas.png", QSize(256, 256)},
                 {":/pic/human.png", QSize(512, 512)},
                 {":/pic/none.png", QSize()},
                 {"/nonexistent/picture.png", QSize()}};
    for (const auto &c : cases) {
        TwinklingLabel lazy;
        // Red is set first to show that naming a file discards it, even when the file cannot be
        // read: the label then stays blank and does not fall back to red.
        lazy.setPixmap(red);
        lazy.setPictureFile(QString::fromUtf8(c.file));
        EXPECT_TRUE(static_cast<const QLabel &>(lazy).pixmap().isNull()) << c.file;
        lazy.startTwinkling(1000);
        ASSERT_TRUE(QMetaObject::invokeMethod(&lazy, "onTimeout"));
        const QPixmap shown = static_cast<const QLabel &>(lazy).pixmap();
        // A default QSize counts as empty, so the rows without a size expect a null pixmap in the
        // shown phase.
        EXPECT_EQ(shown.isNull(), c.shown.isEmpty()) << c.file << ": the stored picture replaced";
        if (!shown.isNull()) {
            EXPECT_EQ(shown.size(), c.shown) << c.file;
        }
        ASSERT_TRUE(QMetaObject::invokeMethod(&lazy, "onTimeout"));
        EXPECT_TRUE(static_cast<const QLabel &>(lazy).pixmap().isNull()) << c.file;
        ASSERT_TRUE(QMetaObject::invokeMethod(&lazy, "onTimeout"));
        // A second read would make a pixmap with a new key. For the unreadable files both pixmaps
        // are null and their keys are equal too.
        EXPECT_EQ(static_cast<const QLabel &>(lazy).pixmap().cacheKey(), shown.cacheKey())
            << c.file << ": read once";
    }
    // A picture given afterwards wins over a file not read yet.
    TwinklingLabel lazy;
    lazy.setPictureFile(QStringLiteral(":/pic/gas.png"));
    // This must cancel the pending file, or the first tick would load it over the blue picture.
    lazy.setPixmap(blue);
    lazy.startTwinkling(1000);
    ASSERT_TRUE(QMetaObject::invokeMethod(&lazy, "onTimeout"));
    EXPECT_EQ(static_cast<const QLabel &>(lazy).pixmap().cacheKey(), blue.cacheKey());
}

// Pins the slots by index as well as by name, so reordering the declarations or adding a signal or
// slot fails here.
TEST(TwinklingLabelMeta, SlotsInOrder)
{
    const QMetaObject &mo = TwinklingLabel::staticMetaObject;
    EXPECT_STREQ(mo.className(), "TwinklingLabel");
    const struct {
        const char *signature;
        QMetaMethod::Access access;
    } expected[] = {
        {"setPixmap(QPixmap)", QMetaMethod::Public}, {"startTwinkling(int)", QMetaMethod::Public},
        {"startTwinkling()", QMetaMethod::Public},   {"stopTwinkling()", QMetaMethod::Public},
        {"onTimeout()", QMetaMethod::Private},
    };
    // methodCount includes the inherited methods and methodOffset is where the class's own begin.
    // The loop below indexes five entries, so a wrong count has to end the test first.
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), 5);
    for (int i = 0; i < 5; ++i) {
        const QMetaMethod m = mo.method(mo.methodOffset() + i);
        EXPECT_EQ(m.methodSignature(), QByteArray(expected[i].signature));
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot);
        EXPECT_EQ(m.access(), expected[i].access);
    }
}

}  // namespace
