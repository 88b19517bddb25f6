// SPDX-License-Identifier: MIT
#include "twinklinglabel.h"

#include <QTimer>
#include <QWindow>

TwinklingLabel::TwinklingLabel(QWidget *parent) : QLabel(parent), pixmap(), shown(false)
{
    timer = new QTimer(this);
    timer->setSingleShot(false);
    connect(timer, SIGNAL(timeout()), this, SLOT(onTimeout()));
}

TwinklingLabel::~TwinklingLabel() = default;

bool TwinklingLabel::isTwinkling() const
{
    return timer->isActive();
}

void TwinklingLabel::setPixmap(const QPixmap &pixMap)
{
    pixmap = pixMap;
    pictureFile.clear();
}

void TwinklingLabel::setPictureFile(const QString &fileName)
{
    pixmap = QPixmap();
    pictureFile = fileName;
}

const QPixmap &TwinklingLabel::picture()
{
    // A shown window that is not on the screen yet is busy with its first
    // frame: the picture waits for a tick after it (until then there is
    // nothing to see).
    const QWindow *handle = window()->windowHandle();
    if (!pictureFile.isEmpty() && window()->isVisible() && !(handle && handle->isExposed())) {
        static const QPixmap none;
        return none;
    }
    if (!pictureFile.isEmpty()) {
        pixmap = QPixmap(pictureFile);
        pictureFile.clear();
    }
    return pixmap;
}

void TwinklingLabel::startTwinkling(int freq)
{
    timer->setInterval(freq / 2);
    timer->start();
}

void TwinklingLabel::stopTwinkling()
{
    timer->stop();
    shown = false;
    QLabel::setPixmap(QPixmap());
}

void TwinklingLabel::onTimeout()
{
    shown = !shown;
    if (shown)
        QLabel::setPixmap(picture());
    else
        QLabel::setPixmap(QPixmap());
}
