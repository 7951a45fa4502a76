/*
 * Shows the current problems as a column of banners, with an optional "last updated" line beneath.
 * A live query on the statuses feeds it: a new store context replaces the query, and changed
 * results or a changed current time lead to a refresh. The refresh takes the newest status, works
 * out the problems and touches the rows only if they differ from those shown.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/ProblemBanner.h"
#include "HalvornUI/components/StatusBanner.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornModel/MacStatus.h>
#include <PlatformView/Identity.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/TextView.h>

#include <QVBoxLayout>

namespace Halvorn::UI {

using namespace Platform::View;

StatusBannerView::StatusBannerView(bool showsLastUpdated, ProblemFix fix, QWidget* parent)
    : QWidget(parent), m_showsLastUpdated(showsLastUpdated), m_fix(std::move(fix)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    Environment::observe<std::optional<Platform::Date>>(this, halvornNow, [this](const auto&) { refresh(); });
    Environment::observe<QPointer<Platform::Store::Context>>(this, modelContext, [this](const auto&) { attachQuery(); });
}

StatusBannerView::~StatusBannerView() = default;

void StatusBannerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches a view that has no query yet, for instance one that had no context when it was
    // built; an existing query is kept.
    if (!m_statuses)
        attachQuery();
}

void StatusBannerView::attachQuery()
{
    Platform::Store::Context* context = Environment::value(this, modelContext);
    m_statuses.reset();
    if (context) {
        using Platform::Store::SortDescriptor;
        m_statuses = std::make_unique<LiveQuery<MacStatus>>(
            context, Platform::Store::FetchRequest{{}, {SortDescriptor(MacStatus::Key::updatedAt, Platform::Store::SortOrder::descending)}, {}});
        connect(m_statuses.get(), &LiveQueryBase::resultsChanged, this, &StatusBannerView::refresh);
    }
    // Runs without a context too: the status is then null and the banner says Halvorn isn't
    // running yet.
    refresh();
}

void StatusBannerView::refresh()
{
    const Platform::Date now = Clock::of(this).now();
    std::shared_ptr<MacStatus> status;
    // The query sorts by update time, newest first, so the front record is the latest status.
    if (m_statuses && !m_statuses->records().empty())
        status = m_statuses->results().front();
    std::vector<StatusBanner::Problem> problems = StatusBanner::problems(status.get(), now);

    // Unchanged problems keep their row widgets; the flag lets the first pass through even when
    // both lists are empty.
    if (!m_built || problems != m_shown) {
        for (QWidget* row : m_rows)
            delete row;
        m_rows.clear();
        for (const auto& problem : problems) {
            std::function<void()> action = m_fix ? m_fix(problem) : std::function<void()>();
            auto* row = new ProblemBanner(problem, std::move(action), this);
            // Inserting at the count of rows so far keeps them in list order and above the "last
            // updated" line, which may already be in the layout.
            m_layout->insertWidget(static_cast<int>(m_rows.size()), row);
            m_rows.push_back(row);
        }
        m_shown = std::move(problems);
        m_built = true;
    }

    // The unreachable-server message already ends with the time of the last update, so the line
    // would repeat it.
    const bool showsLine = m_showsLastUpdated && !(status && status->blocker() == Blocker::backendUnreachable);
    if (showsLine) {
        const QString text = status ? StatusBanner::lastUpdatedText(status->lastRunAt(), now) : QStringLiteral("Not updated yet");
        if (!m_lastUpdated) {
            m_lastUpdated = new TextView(text, TextStyle::caption, this);
            m_lastUpdated->setColor(systemColor(SystemColor::secondaryLabel));
            identify(m_lastUpdated, QString::fromLatin1(AXID::bannerLastUpdated));
            m_layout->addWidget(m_lastUpdated);
        }
        m_lastUpdated->setText(text);
    } else if (m_lastUpdated) {
        delete m_lastUpdated;
        m_lastUpdated = nullptr;
    }
}

} // namespace Halvorn::UI
