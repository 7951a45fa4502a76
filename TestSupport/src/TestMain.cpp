#include <QCoreApplication>
#include <gmock/gmock.h>

// Tests that touch Qt networking, timers or coroutines need an application object and its event loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
