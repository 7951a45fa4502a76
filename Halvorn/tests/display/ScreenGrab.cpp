// Saves what the X screen shows as a PNG, and says how many colours a rectangle of it holds, so that a
// driver can tell a painted window from an empty frame without reading the image itself.
//   HalvornScreenGrab <out.png> [x y width height]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 2 && arguments.size() != 6) {
        std::fputs("usage: HalvornScreenGrab <out.png> [x y width height]\n", stderr);
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fputs("HalvornScreenGrab: no screen\n", stderr);
        return 1;
    }
    const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || !image.save(arguments[1], "PNG")) {
        std::fprintf(stderr, "HalvornScreenGrab: cannot save %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QRect area = image.rect();
    if (arguments.size() == 6)
        area = QRect(arguments[2].toInt(), arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt())
                   .intersected(image.rect());
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(line[x]);
    }
    std::printf("%dx%d colours %lld\n", image.width(), image.height(), static_cast<long long>(colours.size()));
    return 0;
}
