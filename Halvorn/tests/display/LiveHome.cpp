// Writes the sample Messages database and Mail tree of the demo world into a folder, for a journey that
// runs the live application over a home of its own: <folder>/chat.db and <folder>/Library/Mail/...
// Times are relative to now, so the mail counts as recent and the messages as new.
//   HalvornLiveHome <folder>
// Prints the folder that holds them.
#include <HalvornMacUI/model/DemoEnvironment.h>
#include <HalvornModel/CalendarDay.h>

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: HalvornLiveHome <folder>\n", stderr);
        return 2;
    }
    if (!QDir().mkpath(arguments[1])) {
        std::fprintf(stderr, "HalvornLiveHome: cannot make %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QString written;
    try {
        // The world lets its chat database's writer go when it ends, which folds the write-ahead log
        // into the file: a copy of chat.db alone then holds every row.
        const Halvorn::DemoEnvironment world = Halvorn::DemoEnvironment::build(
            Platform::Date::wallNow(), Halvorn::CalendarDay::userTimeZone(), arguments[1]);
        world.keepFolder();
        written = world.home;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "HalvornLiveHome: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", qPrintable(written));
    return 0;
}
