#pragma once

#include <HalvornModel/SiteLinks.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Platform::Desktop {
class LifeCycle;
class WakeSignal;
}

namespace Halvorn {

class AnalyticsSink;
class AppModel;

// The application: decides between demo and live mode, sets up analytics, the log and the updater,
// reads its configuration from the bundle and builds the one model of the process.
class HalvornApp final {
public:
    // Reads the bundle's settings and builds the model. `exitStatus` is set instead when this launch
    // must end before any model exists (a rolled-back update).
    HalvornApp(bool demo, Platform::Desktop::LifeCycle& lifeCycle, const QStringList& arguments);
    ~HalvornApp();

    AppModel* model() const { return m_model.get(); }
    std::optional<int> exitStatus() const { return m_exitStatus; }

    // The Info.plist value as a string trimmed of white space; none when missing, not a string or
    // empty after trimming.
    static std::optional<QString> infoString(const QString& key);
    // The trimming of infoString, on a value as the bundle holds it.
    static std::optional<QString> trimmedInfo(const std::optional<QString>& raw);
    // "PostHogProjectKey" as the bundle holds it: used as written, not trimmed; none when missing,
    // empty or a build-setting placeholder that was never filled in ("$(" and anything).
    static std::optional<QString> analyticsKey(const std::optional<QString>& raw);
    // "HalvornAppStoreURL" as the bundle holds it: trimmed, then parsed; none when that gives nothing
    // or does not parse.
    static std::optional<QUrl> appStoreURL(const std::optional<QString>& raw);
    // "HalvornAPIBaseURL" as written, parsed strictly; stops the program with "HalvornAPIBaseURL is
    // missing from Info.plist" when it is missing, not a string or does not parse.
    static QUrl apiBaseURL();
    // The same rule as a value: none where apiBaseURL stops the program.
    static std::optional<QUrl> parseAPIBaseURL(const std::optional<QString>& value);
    // Our analytics client when the bundle holds a usable project key and endpoint; none otherwise.
    static std::shared_ptr<AnalyticsSink> makeAnalyticsSink();
    // The updater's own quit: no question is asked, and the quit goes through the life cycle.
    static std::function<void()> updaterTerminate(Platform::Desktop::LifeCycle& lifeCycle);

private:
    // Tells the live model of every resume from suspend; made before the model and gone after it.
    std::unique_ptr<Platform::Desktop::WakeSignal> m_wake;
    std::unique_ptr<AppModel> m_model;
    std::optional<int> m_exitStatus;
};

} // namespace Halvorn
