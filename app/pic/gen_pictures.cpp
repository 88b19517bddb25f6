// SPDX-License-Identifier: MIT
// Draws the panel's two sensor pictures into the folder given as argument
// (default: the current folder):
//   human.png  512x512 RGBA  a person, for the presence (infrared) sensor
//   gas.png    256x256 RGBA  a gas flame on a burner, for the gas sensor
// Both stay readable when the panel scales them down to 48x48, so the shapes
// are bold, with a dark outline and no fine detail.
//
// Build and run:  cmake --build <build dir> --target gen_pictures
//                 <build dir>/app/gen_pictures app/pic
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

QImage newCanvas(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// A person seen from the front: round head over rounded shoulders, inside a
// soft red disc that says "someone is here".
QImage drawHuman()
{
    const int s = 512;
    QImage img = newCanvas(s);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    QRadialGradient halo(QPointF(s / 2.0, s / 2.0), s / 2.0);
    halo.setColorAt(0.0, QColor(255, 120, 100, 200));
    halo.setColorAt(0.75, QColor(230, 60, 50, 150));
    halo.setColorAt(1.0, QColor(200, 30, 30, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(QRectF(0, 0, s, s));

    const QColor outline(20, 30, 60);
    QLinearGradient body(0, 150, 0, 480);
    body.setColorAt(0.0, QColor(70, 120, 220));
    body.setColorAt(1.0, QColor(30, 60, 150));
    p.setPen(QPen(outline, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(body);

    // Shoulders and trunk.
    QPainterPath trunk;
    trunk.moveTo(96, 470);
    trunk.cubicTo(96, 330, 160, 280, 256, 280);
    trunk.cubicTo(352, 280, 416, 330, 416, 470);
    trunk.closeSubpath();
    p.drawPath(trunk);

    // Head.
    QRadialGradient skin(QPointF(236, 150), 110);
    skin.setColorAt(0.0, QColor(255, 224, 189));
    skin.setColorAt(1.0, QColor(225, 170, 120));
    p.setBrush(skin);
    p.drawEllipse(QPointF(256, 170), 92, 100);
    p.end();
    return img;
}

// A gas flame: a blue outer flame with a light inner cone over a burner ring.
QImage drawGas()
{
    const int s = 256;
    QImage img = newCanvas(s);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor outline(30, 30, 40);

    // Burner.
    p.setPen(QPen(outline, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(90, 90, 100));
    p.drawRoundedRect(QRectF(40, 212, 176, 30), 10, 10);

    // Outer flame.
    QPainterPath outer;
    outer.moveTo(128, 14);
    outer.cubicTo(150, 70, 212, 110, 206, 160);
    outer.cubicTo(202, 196, 170, 214, 128, 214);
    outer.cubicTo(86, 214, 54, 196, 50, 160);
    outer.cubicTo(46, 112, 92, 96, 100, 50);
    outer.cubicTo(116, 72, 118, 90, 116, 104);
    outer.cubicTo(130, 84, 132, 50, 128, 14);
    outer.closeSubpath();
    QLinearGradient hot(0, 14, 0, 214);
    hot.setColorAt(0.0, QColor(255, 150, 40));
    hot.setColorAt(0.55, QColor(250, 90, 30));
    hot.setColorAt(1.0, QColor(40, 90, 230));
    p.setBrush(hot);
    p.drawPath(outer);

    // Inner cone.
    QPainterPath inner;
    inner.moveTo(128, 96);
    inner.cubicTo(150, 130, 168, 152, 164, 176);
    inner.cubicTo(160, 196, 146, 204, 128, 204);
    inner.cubicTo(110, 204, 96, 196, 92, 176);
    inner.cubicTo(88, 152, 108, 130, 128, 96);
    inner.closeSubpath();
    QLinearGradient core(0, 96, 0, 204);
    core.setColorAt(0.0, QColor(255, 240, 120));
    core.setColorAt(1.0, QColor(140, 200, 255));
    p.setPen(Qt::NoPen);
    p.setBrush(core);
    p.drawPath(inner);
    p.end();
    return img;
}

bool save(const QImage &img, const QString &path)
{
    // 8-bit RGBA, non-premultiplied, as the PNG stores it.
    if (!img.convertToFormat(QImage::Format_RGBA8888).save(path, "PNG")) {
        std::fprintf(stderr, "gen_pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const bool ok = save(drawHuman(), out.filePath(QStringLiteral("human.png"))) &&
                    save(drawGas(), out.filePath(QStringLiteral("gas.png")));
    return ok ? 0 : 1;
}
