#include <PlatformView/Symbols.h>

#include <QApplication>
#include <gmock/gmock.h>

// The application used as a whole, in process: a widget application on the offscreen platform, so that
// every window is laid out and drawn without a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    // The symbols come from the icon theme the entry installs.
    Platform::View::Symbols::installIconTheme();
    return RUN_ALL_TESTS();
}
