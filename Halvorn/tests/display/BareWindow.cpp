// The yardstick for start-up figures: a bare Qt Widgets program that shows one 1000x720 window with a
// paragraph of text and nothing else.
//   HalvornBareWindow
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("<h1>A bare window</h1><p>It shows this text and nothing else, so that the time to "
                                 "its first paint is what Qt itself needs to start on this display.</p>"));
    window.setWordWrap(true);
    window.setAlignment(Qt::AlignCenter);
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(1000, 720);
    window.show();
    return application.exec();
}
