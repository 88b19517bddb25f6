// SPDX-License-Identifier: MIT
// alarmpanel-geometry: prints where the alarm window's widgets lie, so a demo
// can click the keypad and look at the sensor pictures of a running panel.
//
//   alarmpanel-geometry WIDTH HEIGHT
//   alarmpanel-geometry --screen
//
// Builds the same window, unmapped, on the same display (same style, fonts
// and resolution as the panel), lays it out at WIDTH x HEIGHT and prints one
// line per named widget: "NAME X Y W H", in device pixels from the window's
// top-left corner. It talks to no daemon.
//
// With --screen (a board without a window manager, e.g. -platform linuxfb)
// it shows the window as the panel's main() does, waits until it is on the
// screen and prints the widgets in screen pixels, with a first line for the
// window itself: "window X Y W H".
#include "wirelessalarmwidget.h"

#include <loopback/loopback.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

// Widgets with an object name of the form, as "NAME X Y W H" from `origin`.
void printWidgets(const QWidget &window, const QPoint &origin, qreal ratio)
{
    const auto children = window.findChildren<QWidget *>();
    for (const QWidget *w : children) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QPoint at = w->mapTo(&window, QPoint(0, 0)) + origin;
        std::printf("%s %d %d %d %d\n", qPrintable(w->objectName()), qRound(at.x() * ratio),
                    qRound(at.y() * ratio), qRound(w->width() * ratio),
                    qRound(w->height() * ratio));
    }
}

// The window as main() shows it, in screen pixels; bounded by 10 s.
int printOnScreen(const QByteArray &nowhere)
{
    WirelessAlarmWidget window(nowhere, nowhere);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed())) {
        if (waited.elapsed() > 10000) {
            std::fprintf(stderr, "alarmpanel-geometry: the window was not shown\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QCoreApplication::processEvents();
    const qreal ratio = window.devicePixelRatioF();
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    std::printf("window %d %d %d %d\n", qRound(origin.x() * ratio), qRound(origin.y() * ratio),
                qRound(window.width() * ratio), qRound(window.height() * ratio));
    printWidgets(window, origin, ratio);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A private loopback address where no daemon listens: registration is
    // refused at once and the demo's gateway never sees this window.
    const QByteArray nowhere = QByteArray::fromStdString(loopback::random_loopback_host());
    if (argc == 2 && QByteArray(argv[1]) == "--screen")
        return printOnScreen(nowhere);
    if (argc != 3) {
        std::fprintf(stderr, "usage: alarmpanel-geometry WIDTH HEIGHT | --screen\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "alarmpanel-geometry: bad size\n");
        return 2;
    }

    WirelessAlarmWidget window(nowhere, nowhere);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // The size comes in device pixels (as X reports it); Qt lays out in
    // device-independent pixels, which differ on scaled screens.
    const qreal ratio = window.devicePixelRatioF();
    window.resize(qRound(width / ratio), qRound(height / ratio));
    QCoreApplication::processEvents();
    printWidgets(window, QPoint(0, 0), ratio);
    return 0;
}
