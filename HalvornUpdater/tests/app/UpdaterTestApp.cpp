// A small application for the updater's end-to-end tests: the real controller and live parts, with only
// the origin (a local test server), the analytics sink (JSON lines in $HOME/events.jsonl), the relaunch
// script's waits and the confirmation delay replaced, all read from $HOME/updater-test.json. What this
// version does once started (stay, hang, crash, quit) is read from its own bundle, so it moves with a
// swap.
//
//   UpdaterTestApp [launch arguments...]   the application
//   UpdaterTestApp --describe              prints the live parts as JSON and exits
#include <HalvornModel/HTTPVersionSource.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <HalvornUpdater/InstallLocation.h>
#include <HalvornUpdater/UpdateController.h>
#include <HalvornUpdater/UpdateLogSink.h>
#include <PlatformBundle/Bundle.h>
#include <PlatformFoundation/RawEnum.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>

#include <QCoroTask>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace Halvorn;

namespace {

QString home()
{
    return qEnvironmentVariable("HOME");
}

// The file is opened and closed for each line, so a line has already reached the system when the
// process aborts or is killed right afterwards. If the file cannot be opened, the line is dropped.
void appendLine(const QString& file, const QByteArray& line)
{
    QFile out(home() + u'/' + file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(line + '\n');
}

class JsonLinesSink final : public AnalyticsSink {
public:
    void track(const AnalyticsEvent& event) override
    {
        QJsonObject line{{QStringLiteral("event"), event.name()}};
        // Properties share one object with the name, so a property called "event" would replace
        // it.
        for (const auto& [key, value] : event.properties())
            line.insert(key, value.toJson());
        appendLine(QStringLiteral("events.jsonl"), QJsonDocument(line).toJson(QJsonDocument::Compact));
    }
    void identify(const QString&) override {}
};

// Verifies as the live check does, then dies in the middle of the staging when asked to.
class KillingSignature final : public SignatureChecking {
public:
    KillingSignature(std::shared_ptr<const SignatureChecking> real, std::function<void(const char*)> kill)
        : m_real(std::move(real)), m_kill(std::move(kill))
    {
    }
    bool isValid(const QString& bundle) const override
    {
        // Runs ahead of the real check, so a process told to die here never learns the verdict.
        // For any other step the callback returns and the real check decides.
        m_kill("duringVerification");
        return m_real->isValid(bundle);
    }

private:
    std::shared_ptr<const SignatureChecking> m_real;
    std::function<void(const char*)> m_kill;
};

// A missing file or invalid JSON gives an empty object, and main then falls back to its defaults:
// port 0, waits of "30" and "90", a delay of 10.
QJsonObject config()
{
    QFile file(home() + QStringLiteral("/updater-test.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString behaviour()
{
    const auto bundle = Platform::Bundle::main();
    // Outside a bundle the name is empty, the open fails and the answer is "stay", the same as for
    // a bundle without the file.
    QFile file(bundle ? bundle->rootPath() + QStringLiteral("/Contents/Resources/behaviour") : QString());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QStringLiteral("stay");
}

int describe()
{
    UpdateParts parts = UpdateParts::live(nullptr);
    const auto block = parts.block();
    QJsonObject out{{QStringLiteral("bundleURL"), parts.bundleURL},
                    {QStringLiteral("runningVersion"), parts.runningVersion},
                    {QStringLiteral("stagingRoot"), parts.stagingRoot},
                    {QStringLiteral("home"), parts.home},
                    {QStringLiteral("host"), parts.origin.host},
                    {QStringLiteral("scheme"), parts.origin.scheme},
                    {QStringLiteral("pid"), parts.pid},
                    {QStringLiteral("otherInstance"), parts.otherInstance()},
                    {QStringLiteral("block"), block ? Platform::rawValue(*block) : QStringLiteral("none")}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    // Output to a pipe is buffered in blocks; without the flush a test would wait for this line
    // while the process waits for input.
    std::fflush(stdout);
    // A line on standard input asks again, so a test can move the bundle in between.
    char line[16];
    // End of input skips the second answer, so a caller that needs just the JSON can close the
    // pipe.
    if (std::fgets(line, sizeof line, stdin)) {
        const auto again = parts.block();
        std::printf("%s\n", qPrintable(again ? Platform::rawValue(*again) : QStringLiteral("none")));
    }
    return 0;
}

// `controller` is used after each suspension and must outlive the task; `base` is taken by value
// so that it lives in the coroutine itself.
QCoro::Task<> checkForUpdates(UpdateController* controller, QUrl base)
{
    // Declared before the source that points to it, so it is destroyed after it.
    QNetworkAccessManager session;
    HTTPVersionSource source(base, &session);
    const auto response = co_await source.fetch();
    if (!response) {
        appendLine(QStringLiteral("runs.log"), "no version document");
        co_return;
    }
    co_await controller->consider(response->mac);
    // Set up, no window, idle 0: with `required` false this is the plain quiet case, so the moment
    // itself holds nothing back.
    const QuietMoment moment{false, false, true, false, 0, false};
    const bool installing = controller->installIfQuiet(moment, false);
    appendLine(QStringLiteral("runs.log"), "checked " + QByteArray(installing ? "installing" : "not installing"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--describe")})
        return describe();

    const QJsonObject settings = config();
    const QString what = behaviour();
    UpdateParts parts = UpdateParts::live(std::make_shared<UpdateLogSink>(std::make_shared<JsonLinesSink>()));
    // Logged before any of the behaviours below, so even a version that crashes at once leaves a
    // trace of its start.
    appendLine(QStringLiteral("runs.log"), "started " + parts.runningVersion.toUtf8() + ' ' + what.toUtf8() + ' '
                                               + arguments.join(u' ').toUtf8() + " pid " + QByteArray::number(::getpid()));
    // Comes before handleLaunch, so a crashing version never gets as far as confirming itself.
    if (what == u"crash")
        std::abort();

    const int port = settings.value(QStringLiteral("port")).toInt();
    parts.origin = UpdateOrigin{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port};
    const QString exitWait = settings.value(QStringLiteral("exitWait")).toString(QStringLiteral("30"));
    const QString markerWait = settings.value(QStringLiteral("markerWait")).toString(QStringLiteral("90"));
    parts.launchHelper = [exitWait, markerWait](const UpdateHelper::Arguments& args, const QString& folder) {
        // The test's waits are inserted after the regular relaunch environment and so win over
        // entries of the same name.
        QMap<QString, QString> overrides = relaunchEnvironment();
        overrides.insert(QStringLiteral("HALVORN_EXIT_WAIT"), exitWait);
        overrides.insert(QStringLiteral("HALVORN_MARKER_WAIT"), markerWait);
        UpdateHelper::launch(args, folder, overrides);
    };
    // Crash tests: the process is SIGKILLed at the named step of its install.
    const QString killAt = settings.value(QStringLiteral("killAt")).toString();
    // SIGKILL cannot be caught: no destructor runs and nothing is cleaned up, so the disk stays
    // just as the step left it.
    const auto killHere = [killAt](const char* step) {
        if (killAt == QLatin1String(step))
            ::raise(SIGKILL);
    };
    // The settings file is shared by both versions. Without the version check, the one started
    // after the swap would be killed at the same step.
    if (!killAt.isEmpty() && parts.runningVersion == u"1.0.0") {
        // The capture takes the current function before the assignment replaces it, so the wrapper
        // calls the real swap and not itself.
        parts.swap = [swap = parts.swap, killHere](const QString& a, const QString& b) {
            killHere("beforeSwap");
            const qint32 result = swap(a, b);
            killHere("afterSwap");
            return result;
        };
        // Wraps the helper set above, with its adjusted waits, and so has to come after that
        // assignment.
        parts.launchHelper = [launch = parts.launchHelper, killHere](const UpdateHelper::Arguments& args,
                                                                      const QString& folder) {
            killHere("beforeScript");
            launch(args, folder);
            killHere("afterScript");
        };
        parts.signature = std::make_shared<KillingSignature>(parts.signature, killHere);
    }
    const double delay = settings.value(QStringLiteral("confirmationDelay")).toDouble(10);
    // Ignores the duration the controller asks for and sleeps for the configured delay every time.
    parts.sleep = [delay](double) { return continuousSleep(delay); };

    // `parts` is moved from here on, so every replacement has to be made above this line.
    UpdateController controller(std::move(parts));
    const LaunchAction action = controller.handleLaunch(arguments);
    appendLine(QStringLiteral("runs.log"), "action " + QByteArray::number(int(action)));
    // A version that was rolled back to ends here, without looking for updates again.
    if (action == LaunchAction::rolledBack)
        return 0;

    if (what == u"hang") {
        // Stuck for good: no event loop, so no confirmation either.
        for (;;)
            ::pause();
    }
    // The timer fires only once exec() runs, and ends the process through an orderly quit instead
    // of a signal.
    if (what == u"quit")
        QTimer::singleShot(1000, &app, &QCoreApplication::quit);

    const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    // Runs at once up to its first suspension and continues inside exec(), while the controller
    // lives until main returns.
    auto check = checkForUpdates(&controller, base);
    return app.exec();
}
