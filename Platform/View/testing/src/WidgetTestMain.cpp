#include <PlatformView/Symbols.h>

#include <QApplication>
#include <gmock/gmock.h>

// Widget tests need a QApplication; they draw on Qt's offscreen platform so they run without a
// display and render the same everywhere.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    Platform::View::Symbols::installIconTheme();
    return RUN_ALL_TESTS();
}
