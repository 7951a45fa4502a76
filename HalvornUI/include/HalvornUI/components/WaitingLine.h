#pragma once

#include <HalvornModel/LineState.h>
#include <PlatformFoundation/Date.h>
#include <PlatformStore/Predicate.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <span>

namespace Halvorn::UI {

// The words of the one-line status of the phone's requests (answers and re-plans) that wait for the
// Mac. Pure functions; the widget gathers the state and shows what they give.
namespace WaitingLine {

// The line for a state; `planned` is the Mac's next re-plan when it lies ahead. macWording chooses
// the Mac's own wording over the one for another device. None hides the line.
std::optional<QString> lineText(const LineState& state, std::optional<Platform::Date> planned, bool macWording,
                                const QTimeZone& zone, const QLocale& locale);
// "1 answer", "3 answers and a re-plan", "A re-plan"; none when nothing waits.
std::optional<QString> summaryText(qint64 answers, bool replan);
// "2 answers are waiting for the next run" (Mac) / "… for your Mac" (other devices).
std::optional<QString> waitingText(qint64 answers, bool replan, bool macWording);
std::optional<Platform::Date> latestDate(std::span<const Platform::Date> dates);

// Requests the Mac has not handled yet, and those it has.
Platform::Store::FetchRequest openFilter();
Platform::Store::FetchRequest processedFilter();

} // namespace WaitingLine

} // namespace Halvorn::UI

#include <QWidget>
#include <memory>

namespace Platform::View {
class TextView;
class MinuteTicker;
template <class T>
class LiveQuery;
} // namespace Platform::View

namespace Halvorn {
class PendingAction;
class MacStatus;
} // namespace Halvorn

namespace Halvorn::UI {

// The line about the phone's requests that wait for the Mac. It follows its three queries, the
// requestSignals of its environment and a minute ticker, and always compares with the real time (the
// interface scheduler's clock), never with halvornNow. With nothing to say it takes no height.
class WaitingLineView final : public QWidget {
    Q_OBJECT

public:
    explicit WaitingLineView(QWidget* parent = nullptr);
    ~WaitingLineView() override;

    void refresh();
    // Empty when the line is hidden.
    QString shownText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void attachQueries();

    QWidget* m_label;
    Platform::View::TextView* m_text;
    Platform::View::MinuteTicker* m_ticker;
    std::unique_ptr<Platform::View::LiveQuery<PendingAction>> m_open;
    std::unique_ptr<Platform::View::LiveQuery<PendingAction>> m_processed;
    std::unique_ptr<Platform::View::LiveQuery<MacStatus>> m_statuses;
};

} // namespace Halvorn::UI
