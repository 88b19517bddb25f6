// SPDX-License-Identifier: MIT
#include "twinklinglabel.h"

#include <QTimer>

TwinklingLabel::TwinklingLabel(QWidget *parent)
    : QLabel(parent), pixmap(), shown(false)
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
        QLabel::setPixmap(pixmap);
    else
        QLabel::setPixmap(QPixmap());
}
