// SPDX-License-Identifier: MIT
// Stops the text cursor's blink while nobody uses the panel.
#pragma once

#include <QBasicTimer>
#include <QObject>

// Watches the application's input. After `idleMs` without a key, a touch or
// a mouse click the text cursor stops blinking (it stays shown); the next
// such input starts the blink again. A blinking cursor wakes the program
// twice a second for ever: an idle panel should not wake at all. Make one,
// after the application, for the application's life; it puts the flash time
// back when it goes.
class CursorBlinkIdle : public QObject
{
    Q_OBJECT

public:
    // Other toolkits stop the blink after 10 s without input.
    static constexpr int defaultIdleMs = 10000;

    explicit CursorBlinkIdle(QObject *parent = nullptr, int idleTimeMs = defaultIdleMs);
    ~CursorBlinkIdle() override;

    // True while the cursor blinks (input came within the last idleMs).
    bool isBlinking() const { return blinking; }

signals:
    void blinkingChanged(bool blinking);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void setBlinking(bool on);

    int idleMs = defaultIdleMs;
    int flashMs = 0;  // the flash time in force when this was made
    bool blinking = true;
    QBasicTimer idle;
};
