// SPDX-License-Identifier: MIT
// alarmpanel-geometry: prints where the alarm window's widgets lie, so a demo
// can click the keypad and look at the sensor pictures of a running panel.
//
//   alarmpanel-geometry [--with-users | --with-link] WIDTH HEIGHT
//   alarmpanel-geometry [--with-users | --with-link] --screen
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
//
// With --with-users the window is laid out as a panel with a user code shows it: the arming
// bar above the form, and the code page open over it (its keys codeKey0..9, codeKeyOK, ...).
// The user is added once the window is laid out (on the screen with --screen), as a first user
// is added to a running panel, so the bar finds the window at the size the panel's has. The
// user lives in a database of its own in a temporary folder; the panel's is not touched.
//
// With --with-link the window is laid out as a panel without users but with a link shows it:
// the links line under the Status group, a row of the form of its own. The link is a
// monitoring centre where nobody answers, named in settings of their own in a temporary
// folder; the line comes once the centre counts as not reachable (after 1 s).
#include "codepad.h"
#include "panelstore.h"
#include "usercode.h"
#include "wirelessalarmwidget.h"

#include <loopback/loopback.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Processes events until `done` holds; false after 10 s.
template <typename Done>
bool waitFor(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QCoreApplication::processEvents();
    return true;
}

// The panel's settings and database in `dir`, before the window opens them.
void useFolder(const QTemporaryDir &dir)
{
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
}

// With users: one user added and the core told, as `alarmpanel --user add` tells a running
// panel; the arming bar shown (the core reads the users on its own thread), then the code page
// opened over the window.
bool openCodePad(WirelessAlarmWidget &window)
{
    PanelStore store;
    QString error;
    if (!store.open(&error) ||
        !store.addUser({QStringLiteral("geometry"), hashCode("0000", 1000), false}, &error)) {
        std::fprintf(stderr, "alarmpanel-geometry: %s\n", qPrintable(error));
        return false;
    }
    window.core()->reloadUsers();
    auto *bar = window.findChild<QWidget *>(QStringLiteral("armingBar"));
    auto *pad = window.findChild<CodePad *>();
    if (!bar || !pad || !waitFor([bar] { return bar->isVisible(); })) {
        std::fprintf(stderr, "alarmpanel-geometry: no arming bar\n");
        return false;
    }
    pad->ask(QStringLiteral("Code"), [](const QByteArray &) {});
    QCoreApplication::processEvents();
    return true;
}

// With a link: a monitoring centre at `nowhere` in the settings of `dir`, given up after 1 s
// without an answer.
void nameCentre(const QTemporaryDir &dir, const QByteArray &nowhere)
{
    QSettings settings(dir.filePath(QStringLiteral("config/alarmpanel/alarmpanel.conf")),
                       QSettings::NativeFormat);
    settings.setValue(QStringLiteral("centre/host"), QString::fromLatin1(nowhere));
    settings.setValue(QStringLiteral("centre/port"), 9);
    settings.setValue(QStringLiteral("centre/account"), QStringLiteral("1234"));
    settings.setValue(QStringLiteral("centre/failAfter"), 1);
}

// With a link: the links line shown, and the form laid out again around it.
bool showLink(const QWidget &window)
{
    const auto shown = [&window] {
        const auto *line = window.findChild<QWidget *>(QStringLiteral("linksState"));
        return line && line->isVisible();
    };
    if (waitFor(shown))
        return true;
    std::fprintf(stderr, "alarmpanel-geometry: no links line\n");
    return false;
}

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
int printOnScreen(const QByteArray &nowhere, bool withUsers, bool withLink)
{
    WirelessAlarmWidget window(nowhere, nowhere);
    window.showAsPanel();
    if (!waitFor(
            [&window] { return window.windowHandle() && window.windowHandle()->isExposed(); })) {
        std::fprintf(stderr, "alarmpanel-geometry: the window was not shown\n");
        return 1;
    }
    if (withUsers && !openCodePad(window))
        return 1;
    if (withLink && !showLink(window))
        return 1;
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
    const bool withUsers = argc > 1 && std::strcmp(argv[1], "--with-users") == 0;
    const bool withLink = argc > 1 && std::strcmp(argv[1], "--with-link") == 0;
    if (withUsers || withLink) {
        --argc;
        ++argv;
    }
    std::unique_ptr<QTemporaryDir> dir;
    if (withUsers || withLink) {
        dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            return 1;
        useFolder(*dir);
        if (withLink)
            nameCentre(*dir, nowhere);
    }
    if (argc == 2 && QByteArray(argv[1]) == "--screen")
        return printOnScreen(nowhere, withUsers, withLink);
    if (argc != 3) {
        std::fprintf(stderr, "usage: alarmpanel-geometry [--with-users | --with-link] WIDTH HEIGHT"
                             " | --screen\n");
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
    if (withUsers && !openCodePad(window))
        return 1;
    if (withLink && !showLink(window))
        return 1;
    printWidgets(window, QPoint(0, 0), ratio);
    return 0;
}
