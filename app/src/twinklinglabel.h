// SPDX-License-Identifier: MIT
// The alarm window's status picture: a label that blinks one stored picture.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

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
    // Stores the picture to blink as a file (or resource) name: it is read
    // at the first tick that shows it once the label's window is on the
    // screen (or while the window is hidden), so a label that never blinks
    // never decodes it and a panel's first frame does not wait for it. A file
    // that cannot be read gives a blank label. Replaces a stored picture.
    void setPictureFile(const QString &fileName);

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
    // The stored picture, read from pictureFile first when one is given.
    const QPixmap &picture();

    QTimer *timer;
    QPixmap pixmap;
    QString pictureFile;  // not read yet
    bool shown;
};
