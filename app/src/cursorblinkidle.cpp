// SPDX-License-Identifier: MIT
#include "cursorblinkidle.h"

#include <QApplication>
#include <QEvent>
#include <QTimerEvent>

CursorBlinkIdle::CursorBlinkIdle(QObject *parent, int idleTimeMs)
    : QObject(parent), idleMs(idleTimeMs), flashMs(QApplication::cursorFlashTime())
{
    qApp->installEventFilter(this);
    idle.start(idleMs, this);
}

CursorBlinkIdle::~CursorBlinkIdle()
{
    if (qApp)
        qApp->removeEventFilter(this);
    if (!blinking)
        QApplication::setCursorFlashTime(flashMs);
}

bool CursorBlinkIdle::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        // Seen once per object the input passes (window, widget, parents):
        // each restarts the same idle time.
        idle.start(idleMs, this);
        setBlinking(true);
        break;
    default:
        break;
    }
    return false;
}

void CursorBlinkIdle::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != idle.timerId())
        return QObject::timerEvent(event);
    idle.stop();
    setBlinking(false);
}

void CursorBlinkIdle::setBlinking(bool on)
{
    if (on == blinking)
        return;
    blinking = on;
    // A flash time of 0 keeps the cursor shown without a timer; the line
    // edits follow the style hint's change at once.
    QApplication::setCursorFlashTime(on ? flashMs : 0);
    emit blinkingChanged(on);
}
