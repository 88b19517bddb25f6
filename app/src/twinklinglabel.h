// SPDX-License-Identifier: MIT
// The alarm window's status picture: a label that blinks one stored picture.
#pragma once

#include <QLabel>
#include <QPixmap>

class QTimer;

// A QLabel that holds one stored picture and, while twinkling, alternates
// between showing it and showing nothing. When not twinkling it is blank.
class TwinklingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TwinklingLabel(QWidget *parent = nullptr);
    ~TwinklingLabel() override;

    // True while the blink timer runs.
    bool isTwinkling() const;

public slots:
    // Stores the picture to blink; what is displayed changes only at the
    // next tick that enters the shown phase. Hides QLabel::setPixmap.
    void setPixmap(const QPixmap &pixMap);
    // freq is the full blink period in ms (one shown plus one blank phase).
    // Restarts the timer with freq / 2 ms; phase and display stay as they are.
    void startTwinkling(int freq = 1000);
    // Stops blinking and blanks the label at once.
    void stopTwinkling();

private slots:
    void onTimeout();

private:
    QTimer *timer;
    QPixmap pixmap;
    bool shown;
};
