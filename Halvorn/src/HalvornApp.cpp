/*
 * Builds the model for one launch and fills the MacAppDelegate slots that lead to it. A demo start
 * passes the model no analytics sink; a live start makes the sink first, then the log, then the
 * updater, which can end the launch, and after that the model from the bundle's settings. The
 * static functions keep reading a bundle value apart from judging it, so each rule also works on a
 * plain value. The slots hold a bare model pointer, which is why the destructor empties them.
 */
#include "HalvornShell/HalvornApp.h"

#include "HalvornShell/HttpAnalyticsSink.h"
#include "HalvornShell/MacAppDelegate.h"

#include <HalvornEngine/SystemClock.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/app/QuitGuard.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformBundle/Bundle.h>
#include <PlatformDesktop/BootTimeScheduler.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/WakeSignal.h>

#include <QMetaObject>
#include <QPointer>

#include <cstdio>
#include <cstdlib>

namespace Halvorn {

namespace {

// Gives the value untrimmed, because analyticsKey and parseAPIBaseURL judge it as written; without
// a main bundle the answer is the same as for a missing key.
std::optional<QString> rawInfoString(const QString& key)
{
    const std::optional<Platform::Bundle> bundle = Platform::Bundle::main();
    return bundle ? bundle->infoString(key) : std::nullopt;
}

} // namespace

std::optional<QString> HalvornApp::infoString(const QString& key)
{
    return trimmedInfo(rawInfoString(key));
}

std::optional<QString> HalvornApp::trimmedInfo(const std::optional<QString>& raw)
{
    if (!raw)
        return std::nullopt;
    const QString trimmed = raw->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> HalvornApp::analyticsKey(const std::optional<QString>& raw)
{
    // A value such as "$(SOME_KEY)" counts as no key, so makeAnalyticsSink builds no sink for it.
    if (!raw || raw->isEmpty() || raw->startsWith(QLatin1String("$(")))
        return std::nullopt;
    return raw;
}

std::optional<QUrl> HalvornApp::appStoreURL(const std::optional<QString>& raw)
{
    const std::optional<QString> text = trimmedInfo(raw);
    if (!text)
        return std::nullopt;
    // Parsed in QUrl's default tolerant mode, which repairs small mistakes, unlike the strict
    // parse of the API address.
    const QUrl url(*text);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> HalvornApp::parseAPIBaseURL(const std::optional<QString>& value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    // Strict mode refuses malformed text instead of repairing it, so a mistyped address ends in
    // apiBaseURL's stop rather than in requests to an altered address.
    const QUrl url(*value, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

QUrl HalvornApp::apiBaseURL()
{
    const std::optional<QUrl> url = parseAPIBaseURL(rawInfoString(QStringLiteral("HalvornAPIBaseURL")));
    if (!url) {
        std::fputs("HalvornAPIBaseURL is missing from Info.plist\n", stderr);
        std::fflush(stderr);
        // Ends the process at once, without running destructors or atexit handlers; the message is
        // therefore flushed by hand just before.
        std::_Exit(EXIT_FAILURE);
    }
    return *url;
}

// A null result means analytics are off. The key is used as written while the endpoint is trimmed,
// and an endpoint that fails the strict parse is invalid and so refused by the endpoint rule.
std::shared_ptr<AnalyticsSink> HalvornApp::makeAnalyticsSink()
{
    const std::optional<QString> key = analyticsKey(rawInfoString(QStringLiteral("PostHogProjectKey")));
    if (!key)
        return nullptr;
    const std::optional<QString> endpoint = infoString(QStringLiteral("HalvornAnalyticsURL"));
    if (!endpoint)
        return nullptr;
    const QUrl url(*endpoint, QUrl::StrictMode);
    if (!isAcceptableAnalyticsEndpoint(url))
        return nullptr;
    return std::make_shared<HttpAnalyticsSink>(url, *key);
}

std::function<void()> HalvornApp::updaterTerminate(Platform::Desktop::LifeCycle& lifeCycle)
{
    // Holds the life cycle through a QPointer, since the updater may keep this function for longer
    // than the life cycle exists.
    return [target = QPointer<Platform::Desktop::LifeCycle>(&lifeCycle)] {
        // Set at the call itself, not in the queued step, so the question is already off when
        // requestQuit runs.
        QuitGuard::setQuitWithoutAsking();
        // Queued, so that a quit asked before the event loop runs still ends it once it does. The
        // updater has already moved the bundle: nothing may keep this process running, so a quit
        // that a hook refuses still ends the event loop.
        QMetaObject::invokeMethod(
            target.data(),
            [target] {
                if (!target || !target->requestQuit())
                    QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    };
}

HalvornApp::HalvornApp(bool demo, Platform::Desktop::LifeCycle& lifeCycle, const QStringList& arguments)
{
    AppModel::Options options;
    options.lifeCycle = &lifeCycle;
    if (demo) {
        m_model = std::make_unique<AppModel>(DemoEnvironmentChoice{}, nullptr, options);
    } else {
        const std::shared_ptr<AnalyticsSink> sink = makeAnalyticsSink();
        // The log gets its sink before the updater is made, so whatever the updater logs at launch
        // already has somewhere to go.
        Log::install(sink, [] { return SystemClock().now(); });
        std::optional<LaunchedUpdater> updater = AppModel::makeUpdater(sink, arguments, updaterTerminate(lifeCycle));
        // No updater value means this launch must end: the exit status is set, model() stays null
        // and the slots are left unfilled, so the caller has to check exitStatus() before it uses
        // the model.
        if (!updater) {
            m_exitStatus = 0;
            return;
        }
        m_wake = std::make_unique<Platform::Desktop::WakeSignal>(*Platform::Desktop::BootTimeScheduler::shared());
        options.wake = m_wake.get();
        LiveEnvironment environment;
        environment.baseURL = apiBaseURL();
        environment.siteLinks = SiteLinks::fromString(infoString(QStringLiteral("HalvornSiteURL")));
        environment.appStoreURL = appStoreURL(rawInfoString(QStringLiteral("HalvornAppStoreURL")));
        // Read before the updater is moved into the environment, because the value must not be
        // relied on after the move.
        const bool reopens = updater->reopensWindow;
        environment.updater = std::move(updater);
        m_wake = std::make_unique<Platform::Desktop::WakeSignal>(*Platform::Desktop::BootTimeScheduler::shared());
        options.wake = m_wake.get();
        m_model = std::make_unique<AppModel>(std::move(environment), sink, options);
        MacAppDelegate::model = m_model.get();
        MacAppDelegate::reopensWindow = reopens;
    }
    // Both modes fill these two slots. A quit is confirmed unless setup is still running.
    AppModel* model = m_model.get();
    MacAppDelegate::onShouldTerminate = [model] { return !model->isSettingUp(); };
    MacAppDelegate::onReopen = [model] { model->requestWindow(); };
}

HalvornApp::~HalvornApp()
{
    // This body runs before the members are destroyed, so no slot still points to the model while
    // it is being taken down.
    MacAppDelegate::onShouldTerminate = nullptr;
    MacAppDelegate::onReopen = nullptr;
    MacAppDelegate::model = nullptr;
}

} // namespace Halvorn
