// empty-widget: an empty Qt widget program, the reference beside which the board run sets the
// panel's start-up time, memory and CPU. Its window has the panel's initial size, so both
// programs paint the same area.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(373, 327);
    window.show();
    return app.exec();
}
