#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformView/Environment.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>
#include <vector>

namespace Halvorn {
class MacStatus;
}

namespace Halvorn::UI {

// What keeps the Mac side from doing its work, as the newest status record tells it.
namespace StatusBanner {

struct Problem {
    // Stable per kind of problem ("noMac", "blocker.updateRequired", "messages", "mail", "failedRuns").
    QString id;
    QString text;
    // Stops the Mac side from working; otherwise a hint.
    bool severe = false;
    friend bool operator==(const Problem&, const Problem&) = default;
};

// The problems of a status (null: the Mac has never reported), in the order they are shown. Must run
// on the thread that owns the record.
std::vector<Problem> problems(const MacStatus* status, Platform::Date now, const QTimeZone& zone, const QLocale& locale);
// The same in the user's zone and locale.
std::vector<Problem> problems(const MacStatus* status, Platform::Date now);

// "Not updated yet" without a date, else "Last updated " and how long ago it was.
QString lastUpdatedText(std::optional<Platform::Date> date, Platform::Date now, const QTimeZone& zone, const QLocale& locale);
QString lastUpdatedText(std::optional<Platform::Date> date, Platform::Date now);

} // namespace StatusBanner

// The remedy the Mac offers for a problem; the function may give no action for a problem.
using ProblemFix = std::function<std::function<void()>(const StatusBanner::Problem&)>;
// Set by the Mac windows above the screens; absent by default.
inline const Platform::View::EnvironmentKey<ProblemFix> problemFix{"problemFix", {}};

} // namespace Halvorn::UI

#include <QPointer>
#include <QWidget>
#include <memory>

class QVBoxLayout;

namespace Platform::View {
class TextView;
template <class T>
class LiveQuery;
} // namespace Platform::View

namespace Halvorn::UI {

// The problems of the newest status record, one row each, and optionally when the Mac last ran.
// Keeps no state: it re-reads its query whenever the store changes, when halvornNow changes and when
// its owner calls refresh. With nothing to show it is empty and takes no height.
class StatusBannerView final : public QWidget {
public:
    // fix gives each problem's remedy (it may give none); an empty fix gives no Fix buttons at all.
    StatusBannerView(bool showsLastUpdated, ProblemFix fix, QWidget* parent = nullptr);
    ~StatusBannerView() override;

    void refresh();
    const std::vector<StatusBanner::Problem>& shownProblems() const { return m_shown; }
    // Null when the line is not shown.
    Platform::View::TextView* lastUpdatedLine() const { return m_lastUpdated; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void attachQuery();

    bool m_showsLastUpdated;
    ProblemFix m_fix;
    QVBoxLayout* m_layout;
    std::unique_ptr<Platform::View::LiveQuery<MacStatus>> m_statuses;
    std::vector<StatusBanner::Problem> m_shown;
    std::vector<QWidget*> m_rows;
    Platform::View::TextView* m_lastUpdated = nullptr;
    bool m_built = false;
};

} // namespace Halvorn::UI
