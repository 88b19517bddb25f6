// SPDX-License-Identifier: MIT
// empty-widget: an empty Qt widget program, the reference beside which the board run sets the
// panel's start-up time, memory and CPU. Its window has the panel's initial size; on the
// board's linuxfb screen both windows fill the screen, so both programs paint the same area.
//
//   empty-widget [Qt options] [--line-edit]
//
// --line-edit puts one focused QLineEdit in the window (its text cursor blinks, as in the
// panel's phone number field): tells how much of the panel's idle CPU that cursor costs.
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(373, 327);
    if (argc > 1 && std::strcmp(argv[argc - 1], "--line-edit") == 0) {
        auto *edit = new QLineEdit(&window);
        edit->move(20, 20);
        edit->setFocus();
    }
    window.show();
    return app.exec();
}
