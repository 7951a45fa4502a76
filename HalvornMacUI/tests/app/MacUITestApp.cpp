// A small application on the desktop layer, built like the real one where quitting is concerned:
// setup is done, so a user's quit would ask. It tells the test what happens by appending lines to
// the file named in MACUI_TEST_LOG.
//
//   MACUI_TEST_ACTION=relaunch  relaunch at once (not in the relaunched instance)
//   MACUI_TEST_ACTION=userquit  ask to quit as the user would; the question is answered by
//                               MACUI_TEST_ANSWER (quit or cancel), recorded, not shown
#include "HalvornMacUI/app/QuitGuard.h"
#include "HalvornMacUI/app/Relaunch.h"

#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/NewInstance.h>
#include <PlatformDesktop/SingleInstance.h>

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

void record(const QString& line)
{
    const QByteArray path = qgetenv("MACUI_TEST_LOG");
    const QByteArray text = (line + u'\n').toUtf8();
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
    ::close(fd);
}

// Probed one by one: listing /proc/self/fd would itself open one.
QString openDescriptors()
{
    QStringList fds;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            fds.append(QString::number(fd));
    }
    return fds.join(u',');
}

} // namespace

int main(int argc, char** argv)
{
    const bool relaunched = qEnvironmentVariableIsSet(Platform::Desktop::predecessorVariable);
    // Descriptors as the program received them, before Qt opens its own.
    const QString inherited = openDescriptors();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    Platform::Desktop::SingleInstance instance(QStringLiteral("macui-test-app"));
    const auto outcome = instance.start(std::chrono::seconds(10));
    if (outcome != Platform::Desktop::SingleInstance::Outcome::primary) {
        record(outcome == Platform::Desktop::SingleInstance::Outcome::handedOff
                   ? QStringLiteral("handed-off pid=%1").arg(::getpid())
                   : QStringLiteral("failed pid=%1 %2").arg(::getpid()).arg(instance.error()));
        return 0;
    }

    Platform::Desktop::LifeCycle lifeCycle(application);
    lifeCycle.setShouldTerminate([](std::optional<Platform::Desktop::SystemQuit> reason) {
        return Halvorn::QuitGuard::shouldTerminate(true, reason, [] {
            const bool quit = qgetenv("MACUI_TEST_ANSWER") == "quit";
            record(QStringLiteral("asked answer=%1").arg(quit ? QStringLiteral("quit") : QStringLiteral("cancel")));
            return quit;
        });
    });
    QObject::connect(&instance, &Platform::Desktop::SingleInstance::reopenRequested, [] { record(QStringLiteral("reopen")); });

    record(QStringLiteral("started pid=%1 sid=%2 relaunched=%3 fds=%4")
               .arg(::getpid())
               .arg(::getsid(0))
               .arg(relaunched ? 1 : 0)
               .arg(inherited));

    const QByteArray action = qgetenv("MACUI_TEST_ACTION");
    QTimer::singleShot(0, &application, [&] {
        if (action == "relaunch" && !relaunched)
            Halvorn::Relaunch::perform(lifeCycle);
        if (action == "userquit")
            record(lifeCycle.requestQuit() ? QStringLiteral("quitting") : QStringLiteral("still running"));
        record(QStringLiteral("ready"));
    });
    const int status = application.exec();
    record(QStringLiteral("exit status=%1").arg(status));
    return status;
}
