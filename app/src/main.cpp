#include "wirelessalarmwidget.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    WirelessAlarmWidget window(nullptr);
    window.show();
    return app.exec();
}
