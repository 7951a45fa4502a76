/*
 * Shows a task's quoted words under a line naming their source, sender and time. The box either
 * sits inside a Card or paints its own rounded background with a bar on the left. The constructor
 * builds empty text views and refresh fills them, so the task must not be null. Later changes to
 * the task or the time appear only after another refresh.
 */
#include "HalvornUI/components/QuoteBox.h"

#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TextFunctions.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/Colors.h>
#include <PlatformView/TextView.h>

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Halvorn::UI {

using Platform::View::SystemColor;
using Platform::View::TextStyle;
using Platform::View::TextView;

namespace {

constexpr double insetPadding = 10;
constexpr double insetCornerRadius = 8;
constexpr double barWidth = 3;
constexpr double barVerticalPadding = 6;

} // namespace

// Joins only the parts that exist: a task with no separate sender and no quote time yields the
// source line alone, without a trailing dot.
QString QuoteBox::metaLine(const TaskItem& task, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    QStringList parts{sourceLine(task)};
    // The sender of a one-to-one chat is its label, which the source line already names.
    if (const auto from = task.quoteFrom(); from && !from->isEmpty() && *from != task.sourceLabel())
        parts << *from;
    if (const auto at = task.quoteAt())
        parts << recentTimeText(*at, now, zone, locale);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString QuoteBox::quotedText(const TaskItem& task)
{
    // A task with no quote text gives just the pair of quotation marks.
    return QStringLiteral("\u201C") + task.quoteText().value_or(QString()) + QStringLiteral("\u201D");
}

QuoteBox::QuoteBox(std::shared_ptr<TaskItem> task, Platform::Date now, bool carded, QWidget* parent)
    : QWidget(parent)
    , m_task(std::move(task))
    , m_now(now)
    , m_carded(carded)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QVBoxLayout* stack = nullptr;
    QWidget* holder = this;
    if (m_carded) {
        // The card supplies the background and margins, so the texts become its children and
        // paintEvent draws nothing.
        m_card = new Card(12, this);
        outer->addWidget(m_card);
        stack = m_card->contentLayout();
        holder = m_card;
    } else {
        // Here the outer layout holds the texts directly, and its margins keep them clear of the
        // painted edge and bar.
        stack = outer;
        const int p = static_cast<int>(insetPadding);
        stack->setContentsMargins(p, p, p, p);
    }
    stack->setSpacing(4);
    m_meta = new TextView({}, TextStyle::caption, holder);
    m_meta->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    m_quote = new TextView({}, TextStyle::body, holder);
    stack->addWidget(m_meta);
    stack->addWidget(m_quote);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The painted colours are looked up in paintEvent, so a scheme change needs only a repaint.
    Platform::View::Environment::observe<Platform::View::ColorScheme>(
        this, Platform::View::colorScheme, [this](const Platform::View::ColorScheme&) { update(); });
    // Must come after both text views exist, since refresh writes to them.
    refresh(now);
}

void QuoteBox::refresh(Platform::Date now)
{
    m_now = now;
    // The zone and locale are read again each time, so a refresh also picks up a change in either.
    m_meta->setText(metaLine(*m_task, m_now, CalendarDay::userTimeZone(), QLocale()));
    m_quote->setText(quotedText(*m_task));
    // Built from the texts just set, so the spoken name matches what is shown.
    setAccessibleName(m_meta->text() + QStringLiteral(", ") + m_quote->text());
}

QString QuoteBox::shownMetaLine() const
{
    return m_meta->text();
}

QString QuoteBox::shownQuote() const
{
    return m_quote->text();
}

QRectF QuoteBox::quoteBarRect() const
{
    if (m_carded)
        return {};
    // A box 60 high gets a bar from 6 to 54, which is 48 high. Below 12 the height stays at 0
    // instead of turning negative.
    return QRectF(0, barVerticalPadding, barWidth, std::max(0.0, height() - 2 * barVerticalPadding));
}

void QuoteBox::paintEvent(QPaintEvent*)
{
    if (m_carded)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = Platform::View::Environment::value(this, Platform::View::colorScheme);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), insetCornerRadius, insetCornerRadius);
    painter.fillPath(shape, Platform::View::systemColor(SystemColor::quaternaryFill, scheme));
    // Drawn after the background, which would otherwise cover it.
    painter.fillRect(quoteBarRect(), Platform::View::systemColor(SystemColor::tertiaryLabel, scheme));
}

} // namespace Halvorn::UI
