#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformView/Environment.h>

#include <PlatformStore/Context.h>

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace Halvorn {
class AnalyticsSink;
}

namespace Halvorn::UI {

// A date every screen below treats as the current time; absent means the real time.
inline const Platform::View::EnvironmentKey<std::optional<Platform::Date>> halvornNow{"halvornNow", std::nullopt};
// Where screens send their user-action events; absent drops them.
inline const Platform::View::EnvironmentKey<std::shared_ptr<AnalyticsSink>> halvornAnalytics{"halvornAnalytics", nullptr};
// The store context a window's screens read from and write through; absent leaves nothing to write.
inline const Platform::View::EnvironmentKey<QPointer<Platform::Store::Context>> modelContext{"modelContext", nullptr};

// How a screen opens a web address; by default the desktop's browser, which opens only https pages.
using OpenURLAction = std::function<void(const QUrl&)>;
void openWithDesktop(const QUrl& url);
inline const Platform::View::EnvironmentKey<OpenURLAction> openURL{"openURL", &openWithDesktop};

// The current date a screen works with: the fixed date when one is set, else the source's real time,
// asked again at every use. Screens build it from halvornNow each time they evaluate and hand it on
// by value.
struct Clock {
    std::optional<Platform::Date> fixed;
    std::function<Platform::Date()> source = &Platform::Date::wallNow;

    Platform::Date now() const { return fixed ? *fixed : source(); }

    // The clock of a widget: its environment's halvornNow over the system date.
    static Clock of(const QWidget* widget);
    // The clock a screen's actions write with: halvornNow, else the interface scheduler's time, so that
    // virtual time in tests drives the dates written as it drives the screen.
    static Clock ofScreen(const QWidget* widget);
};

// The present a screen draws with: halvornNow when set, else the moment of its every-minute timeline,
// the start of the current minute on the interface scheduler's clock.
Platform::Date timelineNow(const QWidget* widget);

} // namespace Halvorn::UI
