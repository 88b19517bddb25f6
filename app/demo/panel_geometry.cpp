// alarmpanel-geometry: prints where the alarm window's widgets lie, so a demo
// can click the keypad and look at the sensor pictures of a running panel.
//
//   alarmpanel-geometry WIDTH HEIGHT
//
// Builds the same window, unmapped, on the same display (same style, fonts
// and resolution as the panel), lays it out at WIDTH x HEIGHT and prints one
// line per named widget: "NAME X Y W H", in device pixels from the window's
// top-left corner. It talks to no daemon.
#include "wirelessalarmwidget.h"

#include <testing/loopback.h>

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: alarmpanel-geometry WIDTH HEIGHT\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "alarmpanel-geometry: bad size\n");
        return 2;
    }

    // A private loopback address where no daemon listens: registration is
    // refused at once and the demo's gateway never sees this window.
    const QByteArray nowhere = QByteArray::fromStdString(alarm_testing::random_loopback_host());
    WirelessAlarmWidget window(nowhere, nowhere);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // The size comes in device pixels (as X reports it); Qt lays out in
    // device-independent pixels, which differ on scaled screens.
    const qreal ratio = window.devicePixelRatioF();
    window.resize(qRound(width / ratio), qRound(height / ratio));
    QCoreApplication::processEvents();

    const auto children = window.findChildren<QWidget *>();
    for (const QWidget *w : children) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QPoint at = w->mapTo(&window, QPoint(0, 0));
        std::printf("%s %d %d %d %d\n", qPrintable(w->objectName()), qRound(at.x() * ratio),
                    qRound(at.y() * ratio), qRound(w->width() * ratio), qRound(w->height() * ratio));
    }
    return 0;
}
