/*
 * Shows one caption line with a clock symbol about requests under way, and hides it when there is
 * nothing to say. Live queries supply the open actions, the processed actions and the statuses. A
 * change in their results, in the request signals or in the minute leads to refresh, which works
 * out the whole text anew. A change of store context first replaces the queries. Showing the view
 * starts the minute ticker and hiding it stops it, except when the window system did the hiding.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/WaitingLine.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/RequestStages.h>
#include <PlatformView/Identity.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/UiScheduler.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

// The clock symbol at the caption's size, tinted like the text at paint time.
class LineSymbol final : public QWidget {
public:
    // Holds a plain pointer to the text and reads its font at each paint, so the two are given the
    // same parent.
    LineSymbol(const TextView* text, QWidget* parent) : QWidget(parent), m_text(text)
    {
        markDecorative(this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // The box is one text line high, and the glyph, as tall as the ascent, is centred in it.
        // Aligned to the top of the row, it therefore stays level with the first line of a longer
        // text.
        const double side = std::ceil(QFontMetricsF(m_text->currentFont()).height());
        return QSize(int(side), int(side));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double glyph = QFontMetricsF(m_text->currentFont()).ascent();
        Symbols::paint(painter, QStringLiteral("clock.arrow.circlepath"),
                       QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph),
                       systemColor(SystemColor::secondaryLabel).resolved(this));
    }

private:
    const TextView* m_text;
};

} // namespace

WaitingLineView::WaitingLineView(QWidget* parent)
    : QWidget(parent), m_label(new QWidget(this)), m_ticker(new MinuteTicker(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_label);
    auto* row = new QHBoxLayout(m_label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_text = new TextView({}, TextStyle::caption, m_label);
    m_text->setColor(systemColor(SystemColor::secondaryLabel));
    row->addWidget(new LineSymbol(m_text, m_label), 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    // Only the inner label is ever hidden here. The view itself stays shown, so its ticker runs on
    // and a later refresh can bring the line back.
    m_label->hide();
    connect(m_ticker, &MinuteTicker::minuteStarted, this, &WaitingLineView::refresh);
    Environment::observe<std::optional<RequestSignals>>(this, requestSignals, [this](const auto&) { refresh(); });
    Environment::observe<QPointer<Platform::Store::Context>>(this, modelContext, [this](const auto&) { attachQueries(); });
}

WaitingLineView::~WaitingLineView() = default;

QString WaitingLineView::shownText() const
{
    // isHidden tells whether the label itself was hidden, so the text is also reported while the
    // window is off the screen.
    return m_label->isHidden() ? QString() : m_text->text();
}

void WaitingLineView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Back after minutes off the screen: the text may be out of date.
    const bool missedMinutes = !m_ticker->isRunning();
    if (missedMinutes)
        m_ticker->start();
    // attachQueries ends in a refresh of its own, so refresh is called directly only when the
    // queries exist. A view that had no context tries again each time it is shown.
    if (!m_open)
        attachQueries();
    else if (missedMinutes)
        refresh();
}

// After minimising, the ticker is still running, and showEvent takes that as a sign that no minute
// was missed.
void WaitingLineView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising hides the window spontaneously; a line taken off its window stops ticking.
    if (!event->spontaneous())
        m_ticker->stop();
}

// Queries are bound to the context they were made with, so all three are replaced together.
// Without a context all three stay null, which is why refresh need only test m_open.
void WaitingLineView::attachQueries()
{
    m_open.reset();
    m_processed.reset();
    m_statuses.reset();
    if (Platform::Store::Context* context = Environment::value(this, modelContext)) {
        m_open = std::make_unique<LiveQuery<PendingAction>>(context, WaitingLine::openFilter());
        m_processed = std::make_unique<LiveQuery<PendingAction>>(context, WaitingLine::processedFilter());
        m_statuses = std::make_unique<LiveQuery<MacStatus>>(context);
        for (LiveQueryBase* query : {static_cast<LiveQueryBase*>(m_open.get()), static_cast<LiveQueryBase*>(m_processed.get()),
                                     static_cast<LiveQueryBase*>(m_statuses.get())})
            connect(query, &LiveQueryBase::resultsChanged, this, &WaitingLineView::refresh);
    }
    // Runs without a context as well, so words built from the former queries do not linger.
    refresh();
}

void WaitingLineView::refresh()
{
    const Platform::Date now = uiScheduler().now();
    const std::optional<RequestSignals> requestInfo = Environment::value(this, requestSignals);
    std::vector<std::shared_ptr<PendingAction>> open, recent;
    std::vector<Platform::Date> planned;
    if (m_open) {
        open = m_open->results();
        // Without request signals the recently processed actions are left out, and the state rests
        // on the open ones.
        if (requestInfo) {
            const auto processed = m_processed->results();
            recent = RequestStages::recentlyProcessed(processed, now);
        }
        for (const auto& status : m_statuses->results())
            if (const auto at = status->replanAt())
                planned.push_back(*at);
    }
    std::optional<Platform::Date> replan = WaitingLine::latestDate(planned);
    // A time that has come or gone is dropped, since lineText would announce it as still ahead.
    // With 9:00 and 14:00 planned, 14:00 counts until just before it; from 14:00 on the line
    // returns to its other wording.
    if (replan && !(*replan > now))
        replan.reset();
    const LineState state = RequestStages::lineState(open, recent, requestInfo);
    const std::optional<QString> text = WaitingLine::lineText(state, replan, true, CalendarDay::userTimeZone(), QLocale());
    if (text) {
        m_text->setText(*text);
        // The line also serves as the label given to identify, so it has to be renewed along with
        // the text.
        identify(m_label, QString::fromLatin1(AXID::waitingLine), *text);
        m_label->show();
    } else {
        // m_text keeps its old words while hidden, which is why shownText looks at the label
        // first.
        m_label->hide();
    }
}

} // namespace Halvorn::UI
