// SPDX-License-Identifier: MIT
// The window's form as the user sees it, the keypad and "Apply".
#include "wirelessalarmwidget.h"

#include "confighome.h"
#include "twinklinglabel.h"

#include <loopback/loopback.h>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds the window with no daemon behind it and checks what a user meets: widgets found by object
// name, keypad typing, Apply, and the geometry of the rows added to the Status group. Every
// fixture test gets a new window over its own temporary settings, so no number carries over from
// one test to the next. The tests reach widgets through one lookup helper; those that type first
// give the phone edit the focus, and those that measure a laid-out window first wait until it is
// exposed. The last test needs no window, as it reads only the class's static meta-object.
class PanelFormTest : public ::testing::Test
{
protected:
    PanelFormTest()
    {
        // Nothing listens on this address: the window runs without a gateway.
        const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
        // The one dead address serves as both the gateway and the SMS host, so neither side can
        // answer during these tests.
        window = std::make_unique<WirelessAlarmWidget>(nowhere, nowhere);
        // Both pointers belong to the window's widget tree and are valid only as long as the
        // window lives.
        edit = child<QLineEdit>("alarmPhoneEdit");
        current = child<QLineEdit>("currentPhoneNumber");
    }

    // Searches the whole tree under the window by type and object name; T may be a base such as
    // QWidget, or a layout. A miss is recorded as a failure but null is still returned, so a
    // caller that dereferences the result at once will crash; KeypadLayout asserts on its keys for
    // that reason.
    template <typename T>
    T *child(const char *name) const
    {
        T *w = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // A widget reports hasFocus() only inside the active window, hence the wait for activation
    // before setFocus(). A failed ASSERT here leaves only this helper: the calling test goes on.
    void showAndFocusEdit()
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000));
    }

    void click(const char *key) { QTest::mouseClick(child<QPushButton>(key), Qt::LeftButton); }

    // Members are destroyed in reverse order, so the window is also gone before its settings
    // folder is.
    TempConfigHome configHome;  // made first: the window reads the stored number
    std::unique_ptr<WirelessAlarmWidget> window;
    QLineEdit *edit = nullptr;
    QLineEdit *current = nullptr;
};

TEST_F(PanelFormTest, TreeTextsAndSizesAfterConstruction)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("WirelessAlarmWidget"));
    // The exact size holds only because the window has not been shown; once shown, the layout may
    // enlarge it, and the later tests allow for that.
    EXPECT_EQ(window->size(), QSize(373, 327));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Wireless Alarm System"));

    const struct {
        const char *name;
        const char *text;
    } groups[] = {
        {"groupBox", "Setting"}, {"groupBox_3", "Soft Keyboard"}, {"groupBox_2", "Status"}};
    for (const auto &g : groups)
        EXPECT_EQ(child<QGroupBox>(g.name)->title(), QString::fromUtf8(g.text)) << g.name;

    const struct {
        const char *name;
        const char *text;
    } labels[] = {{"label", "Alarm Phone Number:"},
                  {"label_4", "Current phone:"},
                  {"label_2", "IR Sensor"},
                  {"label_3", "Gas Sensor"}};
    for (const auto &l : labels)
        EXPECT_EQ(child<QLabel>(l.name)->text(), QString::fromUtf8(l.text)) << l.name;
    EXPECT_EQ(child<QPushButton>("pushButton")->text(), QStringLiteral("Apply"));

    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_TRUE(current->text().isEmpty());
    EXPECT_TRUE(current->isReadOnly());

    for (const char *name : {"irSensorLabel", "gasSensorLabel"}) {
        auto *pic = child<TwinklingLabel>(name);
        // pixmap() is not virtual, so the cast makes sure that QLabel's own content is read,
        // whatever the derived class declares.
        EXPECT_TRUE(static_cast<QLabel *>(pic)->pixmap().isNull())
            << name << " displays nothing yet";
        EXPECT_EQ(pic->minimumSize(), QSize(48, 48)) << name;
        EXPECT_EQ(pic->maximumSize(), QSize(48, 48)) << name;
        EXPECT_TRUE(pic->hasScaledContents()) << name;
    }
    // From start-up the presence picture blinks, the gas picture does not.
    EXPECT_TRUE(child<TwinklingLabel>("irSensorLabel")->isTwinkling());
    EXPECT_FALSE(child<TwinklingLabel>("gasSensorLabel")->isTwinkling());

    // The added lines: no daemon here; no SMS yet.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The wait runs the event loop between checks, so a state that reaches the label after
            // construction is seen.
            return child<QLabel>("gatewayState")->text() ==
                   QStringLiteral("Gateway: not connected, retrying");
        },
        5000));
    EXPECT_EQ(child<QLabel>("smsState")->text(), QStringLiteral("SMS: none sent yet"));
}

TEST_F(PanelFormTest, KeypadLayout)
{
    // Cell positions come from the layout itself, not from pixels, so this test works without
    // showing the window.
    auto *grid = child<QGridLayout>("gridLayout_2");
    const struct {
        const char *name;
        const char *text;
        int row, column;
    } keys[] = {
        {"num6Btn", "6", 0, 0}, {"num7Btn", "7", 0, 1},    {"num8Btn", "8", 0, 2},
        {"num9Btn", "9", 0, 3}, {"num2Btn", "2", 1, 0},    {"num3Btn", "3", 1, 1},
        {"num4Btn", "4", 1, 2}, {"num5Btn", "5", 1, 3},    {"num1Btn", "1", 2, 0},
        {"num0Btn", "0", 2, 1}, {"numPlusBtn", "+", 2, 2}, {"backBtn", "<-", 2, 3},
    };
    for (const auto &k : keys) {
        auto *key = child<QPushButton>(k.name);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->text(), QString::fromUtf8(k.text)) << k.name;
        EXPECT_EQ(key->parentWidget(), child<QGroupBox>("groupBox_3")) << k.name;
        EXPECT_EQ(key->minimumSize(), QSize(24, 24)) << k.name;
        EXPECT_EQ(key->maximumSize(), QSize(24, 24)) << k.name;
        // Without NoFocus a click could take the focus from the phone edit, and the user would
        // lose the cursor while dialling.
        EXPECT_EQ(key->focusPolicy(), Qt::NoFocus) << k.name;
        // These starting values match no expected cell, so a key that is not in this grid fails
        // the checks: indexOf() gives -1 and getItemPosition() then sets nothing.
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(key), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, k.row) << k.name;
        EXPECT_EQ(column, k.column) << k.name;
        EXPECT_EQ(rowSpan, 1) << k.name;
        EXPECT_EQ(columnSpan, 1) << k.name;
    }
}

TEST_F(PanelFormTest, KeysInsertAtTheCursorAndKeepTheFocus)
{
    showAndFocusEdit();
    for (const char *key : {"num1Btn", "num2Btn", "num3Btn", "num4Btn", "num5Btn", "num6Btn",
                            "num7Btn", "num8Btn", "num9Btn", "num0Btn", "numPlusBtn"})
        click(key);
    EXPECT_EQ(edit->text(), QStringLiteral("1234567890+"));
    EXPECT_TRUE(edit->hasFocus()) << "a key never takes the focus";

    // Cursor 2 lies between "2" and "3": the key puts "7" there and the cursor moves on to 3,
    // behind the new digit.
    edit->setCursorPosition(2);
    click("num7Btn");
    EXPECT_EQ(edit->text(), QStringLiteral("12734567890+"));
    EXPECT_EQ(edit->cursorPosition(), 3);

    // From cursor 3 the first press removes the "7" and the second the "2", so the cursor ends at
    // 1, behind the leading "1".
    click("backBtn");
    click("backBtn");
    EXPECT_EQ(edit->text(), QStringLiteral("134567890+"));
    EXPECT_EQ(edit->cursorPosition(), 1);

    edit->setSelection(1, 3);  // "345"
    // A key replaces the selection: "1", then "0" for "345", then "67890+".
    click("num0Btn");
    EXPECT_EQ(edit->text(), QStringLiteral("1067890+"));
    edit->setSelection(0, 2);
    // With "10" selected, <- removes just the selection and no further character, which leaves the
    // cursor at 0 for the next step.
    click("backBtn");
    EXPECT_EQ(edit->text(), QStringLiteral("67890+"));

    EXPECT_EQ(edit->cursorPosition(), 0);
    click("backBtn");
    EXPECT_EQ(edit->text(), QStringLiteral("67890+")) << "<- at the start changes nothing";
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_TRUE(current->text().isEmpty()) << "only Apply sets the current number";
}

TEST_F(PanelFormTest, ApplyCopiesTheNumberAndEmptyClearsIt)
{
    showAndFocusEdit();
    QTest::keyClicks(edit, QStringLiteral("+8613800138000"));
    // The button is clicked by mouse, so its clicked signal and the window's own connection are
    // tested too, not just the slot.
    QTest::mouseClick(child<QPushButton>("pushButton"), Qt::LeftButton);
    EXPECT_EQ(current->text(), QStringLiteral("+8613800138000"));
    EXPECT_EQ(edit->text(), QStringLiteral("+8613800138000")) << "the edit keeps its text";

    // The applied number cannot be typed over.
    current->setFocus();
    QTest::keyClicks(current, QStringLiteral("999"));
    EXPECT_EQ(current->text(), QStringLiteral("+8613800138000"));

    edit->clear();
    // An empty edit is a valid input for Apply: it replaces the earlier number with nothing
    // instead of being ignored.
    QTest::mouseClick(child<QPushButton>("pushButton"), Qt::LeftButton);
    EXPECT_TRUE(current->text().isEmpty());
}

TEST_F(PanelFormTest, AddedLinesAreTheLastRowsOfTheStatusGroup)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The layout may grow the window to what the style needs, never shrink it.
    EXPECT_GE(window->width(), 373);
    EXPECT_GE(window->height(), 327);
    auto *grid = child<QGridLayout>("gridLayout");
    const struct {
        const char *name;
        int row;
    } lines[] = {{"gatewayState", 3}, {"smsState", 4}, {"sensorState", 5}};
    for (const auto &l : lines) {
        auto *line = child<QLabel>(l.name);
        // isVisible() does not depend on the text, so a line with nothing to say must still be
        // shown and keep its row.
        EXPECT_TRUE(line->isVisible()) << l.name;
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(line), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, l.row) << l.name;
        EXPECT_EQ(column, 0) << l.name;
        EXPECT_EQ(columnSpan, 2) << l.name;
    }
    // The two buttons side by side in the pictures' row, right of the presence picture.
    auto *test = child<QPushButton>("testSmsButton");
    auto *history = child<QPushButton>("historyButton");
    EXPECT_EQ(test->text(), QStringLiteral("Test SMS"));
    EXPECT_EQ(history->text(), QStringLiteral("History"));
    EXPECT_EQ(test->geometry().top(), history->geometry().top());
    // QRect::right() is the last column inside the rectangle, so a strict comparison means that
    // the two share no pixel.
    EXPECT_LT(test->geometry().right(), history->geometry().left());
    EXPECT_GT(test->geometry().left(), child<QWidget>("irSensorLabel")->geometry().right());
    EXPECT_LT(test->geometry().bottom(), child<QLabel>("gatewayState")->geometry().top());
    EXPECT_FALSE(test->isEnabled()) << "no number applied";
    // Rows count from 0, so six rows make row 5, the sensor line, the last one; a row added below
    // it fails here.
    EXPECT_EQ(grid->rowCount(), 6);
}

TEST_F(PanelFormTest, AddedLinesNeverMoveTheFormWidgets)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *gatewayLine = child<QLabel>("gatewayState");
    auto *smsLine = child<QLabel>("smsState");
    auto *sensorLine = child<QLabel>("sensorState");
    const char *const formWidgets[] = {
        "groupBox",   "label",   "alarmPhoneEdit", "pushButton",    "groupBox_3",
        "num6Btn",    "num7Btn", "num8Btn",        "num9Btn",       "num2Btn",
        "num3Btn",    "num4Btn", "num5Btn",        "num1Btn",       "num0Btn",
        "numPlusBtn", "backBtn", "groupBox_2",     "label_4",       "currentPhoneNumber",
        "label_2",    "label_3", "irSensorLabel",  "gasSensorLabel"};
    // A new text only posts a layout request. Without delivering it, the geometry would be read
    // before the layout had reacted and the comparison would pass for nothing.
    auto settle = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    };
    // Positions are mapped to the window, so a group box that moves with all its children is
    // noticed as well. The window's own size comes last in the list, to catch a text that makes
    // the window grow.
    auto geometry = [&] {
        QList<QRect> all;
        for (const char *name : formWidgets) {
            const QWidget *w = child<QWidget>(name);
            all << QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        }
        all << QRect(QPoint(0, 0), window->size());
        return all;
    };
    // From nothing, through real messages, to 300 wide letters that fit on neither size. Six texts
    // for the gateway line times six for the other two give 36 combinations at each size.
    const QString texts[] = {
        QString(),
        QStringLiteral("Gateway: connected"),
        QStringLiteral("Gateway: not connected, retrying"),
        QStringLiteral("SMS (intrusion): not sent (SMS daemon did not confirm), next try in 5 min"),
        QStringLiteral("Sensors: gas 0004 missing since 21:03, presence 0002 missing since 21:04"),
        QString(300, QLatin1Char('W')),
    };
    // The window as it opens, and the board's 800 x 480 screen.
    for (const QSize size : {window->size(), QSize(800, 480)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        // The reference is taken with all three lines empty, so each later text is compared with a
        // form that had no text to make room for.
        gatewayLine->setText(texts[0]);
        smsLine->setText(texts[0]);
        sensorLine->setText(texts[0]);
        settle();
        const QList<QRect> before = geometry();
        for (const QString &g : texts) {
            // As the inner loop starts over, the lines also go from the longest text back to
            // empty, which shows that shrinking moves nothing either.
            for (const QString &s : texts) {
                gatewayLine->setText(g);
                smsLine->setText(s);
                sensorLine->setText(s);
                settle();
                EXPECT_EQ(geometry(), before)
                    << g.left(40).toStdString() << " / " << s.left(40).toStdString();
            }
        }
    }
}

TEST_F(PanelFormTest, NothingIsClippedOrOverlapsAtTheNaturalSizeNorOnTheBoardScreen)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Read after the window is exposed, so it includes what the layout added for the current style
    // and font.
    const QSize natural = window->size();
    EXPECT_LE(natural.width(), 800);
    EXPECT_LE(natural.height(), 480);
    auto *gatewayLine = child<QLabel>("gatewayState");
    const char *const rows[] = {"gatewayState", "smsState", "sensorState"};
    for (const QSize size : {natural, QSize(800, 480)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        // The longest gateway text is never cut.
        for (const char *text : {"Gateway: not connected, retrying", "Gateway: connecting"}) {
            gatewayLine->setText(QLatin1String(text));
            // The text's width in the label's own font is compared with the room inside the label,
            // so the check holds for whatever font the machine has.
            EXPECT_GE(gatewayLine->contentsRect().width(),
                      gatewayLine->fontMetrics().horizontalAdvance(QLatin1String(text)))
                << text;
        }
        // Every added widget lies inside the Status group, each row below
        // the one before, the buttons at their full height.
        const QRect group = child<QWidget>("groupBox_2")->contentsRect();
        // Starts at the lower edge of the gas picture; each row then has to begin below this value
        // and replaces it with its own lower edge.
        int bottom = child<QWidget>("gasSensorLabel")->geometry().bottom();
        for (const char *name : rows) {
            const QRect r = child<QWidget>(name)->geometry();
            // A child's geometry is in its parent's coordinates and the group's contentsRect() in
            // its own, so this comparison needs the rows to be direct children of the group box.
            EXPECT_TRUE(group.contains(r)) << name;
            EXPECT_GT(r.top(), bottom) << name;
            bottom = r.bottom();
        }
        // The buttons sit in the pictures' row, beside the pictures and each other, never
        // over them.
        const QRect ir = child<QWidget>("irSensorLabel")->geometry();
        const QRect gas = child<QWidget>("gasSensorLabel")->geometry();
        const QRect test = child<QWidget>("testSmsButton")->geometry();
        const QRect history = child<QWidget>("historyButton")->geometry();
        EXPECT_FALSE(test.intersects(history));
        for (const char *name : {"testSmsButton", "historyButton"}) {
            auto *button = child<QPushButton>(name);
            const QRect r = button->geometry();
            EXPECT_TRUE(group.contains(r)) << name;
            EXPECT_FALSE(r.intersects(ir)) << name;
            EXPECT_FALSE(r.intersects(gas)) << name;
            // Together with the next check this keeps the button within the picture's height, 48
            // pixels, so a style whose buttons need more fails here or at the size hint below.
            EXPECT_GE(r.top(), ir.top()) << name;
            EXPECT_LE(r.bottom(), ir.bottom()) << name;
            EXPECT_GE(button->height(), button->minimumSizeHint().height()) << name;
            EXPECT_GE(button->width(), button->minimumSizeHint().width()) << name;
        }
    }
}

TEST(PanelMeta, SignalsAndSlotsInOrder)
{
    // Queued connections and the by-name auto-connection rely on these.
    const QMetaObject &mo = WirelessAlarmWidget::staticMetaObject;
    EXPECT_STREQ(mo.className(), "WirelessAlarmWidget");
    // A slot named on_pushButton_clicked is matched at run time with the object name pushButton
    // and its signal clicked; renaming either one breaks the connection without a compile error.
    const struct {
        const char *signature;
        QMetaMethod::MethodType type;
    } expected[] = {
        {"gotSaftyData(bool)", QMetaMethod::Signal},    {"gotGasData(bool)", QMetaMethod::Signal},
        {"on_pushButton_clicked()", QMetaMethod::Slot}, {"onSoftKeyClicked()", QMetaMethod::Slot},
        {"onGotSaftyData(bool)", QMetaMethod::Slot},    {"onGotGasData(bool)", QMetaMethod::Slot},
    };
    // methodOffset() skips the inherited methods. More methods may follow these six, but moc lists
    // signals before slots, so a new signal, even one declared last, would shift the slots and
    // fail the loop.
    ASSERT_GE(mo.methodCount() - mo.methodOffset(), 6);
    for (int i = 0; i < 6; ++i) {
        const QMetaMethod m = mo.method(mo.methodOffset() + i);
        EXPECT_EQ(m.methodSignature(), QByteArray(expected[i].signature));
        EXPECT_EQ(m.methodType(), expected[i].type);
    }
}

}  // namespace
