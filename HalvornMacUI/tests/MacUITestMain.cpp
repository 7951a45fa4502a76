#include "ProbeChild.h"

#include <PlatformView/Symbols.h>

#include <QApplication>
#include <gmock/gmock.h>

#include <cstring>

// The window tests need a widget application; offscreen, so that no display is needed. The same
// binary also serves as the child that runs a probe as another user.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], ProbeChild::flag) == 0)
        return ProbeChild::run(argv[2]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    Platform::View::Symbols::installIconTheme();
    return RUN_ALL_TESTS();
}
