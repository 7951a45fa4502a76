#include "HalvornMacUI/main/MainWindow.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/main/DetailColumn.h"
#include "HalvornMacUI/gate/GateScreens.h"
#include "HalvornMacUI/main/SidebarItems.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/PendingTickWork.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <HalvornUI/effects/RewardCenter.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <HalvornUI/components/StatusBanner.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformStore/Container.h>
#include <PlatformView/Environment.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Keyboard.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Halvorn {

using namespace Platform::View;

namespace {

constexpr int sidebarCountRole = Qt::UserRole + 1;
constexpr int sidebarItemRole = Qt::UserRole + 2;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

QColor sidebarDotColor(SidebarStatus::Dot dot, const QWidget* widget)
{
    switch (dot) {
    case SidebarStatus::Dot::green:
        return UI::Palette::done().resolved(widget);
    case SidebarStatus::Dot::grey:
        return withAlpha(systemColor(SystemColor::secondaryLabel).resolved(widget), 0.6);
    case SidebarStatus::Dot::amber:
        return UI::Palette::attention().resolved(widget);
    case SidebarStatus::Dot::red:
        return UI::Palette::urgent().resolved(widget);
    }
    return {};
}

// The status dot's side, 7 points at the default text size and growing with the text beside it, and
// where the text starts after it and its gap.
double sidebarStatusDot(const QWidget* widget)
{
    return 7 * scaleFactor(widget);
}

double sidebarStatusTextStart(const QWidget* widget)
{
    return sidebarStatusDot(widget) + 7;
}

// The status text in the caption style in lines at most `width` wide: broken between words, and
// inside a word only where the word alone is wider. Gives the lines' height.
double layOutSidebarStatusText(QTextLayout& layout, const QWidget* widget, double width)
{
    layout.setFont(Platform::View::font(widget, TextStyle::caption));
    // Each line at the leading edge of the room, the right one in a right-to-left interface.
    const bool rightToLeft = widget->layoutDirection() == Qt::RightToLeft;
    QTextOption option(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(widget->layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1.0));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// The room the status text has beside its dot in a row of the given width.
double sidebarStatusTextWidth(const QWidget* widget, int width)
{
    const QMargins margins = widget->contentsMargins();
    return width - margins.left() - margins.right() - sidebarStatusTextStart(widget);
}

// The dot, then the text in the caption style: on one line where it fits, else wrapped within the
// column, whose width never follows the status. The dot stands by the first line.
void paintSidebarStatusRow(QPainter& painter, const QWidget* widget, const SidebarStatus& status)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(widget->contentsRect());
    QTextLayout layout(status.text);
    const double textHeight = layOutSidebarStatusText(layout, widget, sidebarStatusTextWidth(widget, widget->width()));
    const double top = area.center().y() - textHeight / 2;
    const double firstLine = layout.lineCount() > 0 ? layout.lineAt(0).height() : textHeight;
    // Laid out from the left, then mirrored for a right-to-left interface.
    const bool rightToLeft = widget->layoutDirection() == Qt::RightToLeft;
    const double side = sidebarStatusDot(widget);
    const QRectF dot(rightToLeft ? area.right() - side : area.left(), top + firstLine / 2 - side / 2, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sidebarDotColor(status.dot, widget));
    painter.drawEllipse(dot);
    painter.setPen(systemColor(SystemColor::secondaryLabel).resolved(widget));
    layout.draw(&painter, QPointF(rightToLeft ? area.left() : area.left() + sidebarStatusTextStart(widget), top));
}

int sidebarStatusRowHeight(const QWidget* widget, const QString& text, int width)
{
    QTextLayout layout(text);
    const double lines = layOutSidebarStatusText(layout, widget, sidebarStatusTextWidth(widget, width));
    const double oneLine = QFontMetricsF(Platform::View::font(widget, TextStyle::caption)).height();
    return static_cast<int>(std::ceil(std::max(lines, oneLine))) + 4;
}

// The status line, painted the same whether it is a button or text only.
template <class Base>
class SidebarStatusRow : public Base {
public:
    SidebarStatusRow(const SidebarStatus& status, QWidget* parent) : Base(parent), m_status(status)
    {
        identify(this, QString::fromLatin1(UI::AXID::sidebarStatus), status.text);
        followTypeSize(this);
    }
    // The width asked is the least the places need: the column's width never follows the status.
    QSize sizeHint() const override { return {120 + 18, heightForWidth(std::max(this->width(), 120 + 18))}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return sidebarStatusRowHeight(this, m_status.text, width); }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            this->updateGeometry();
        return Base::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintSidebarStatusRow(painter, this, m_status);
    }

private:
    SidebarStatus m_status;
};

// The status line as a button that opens Settings.
class SidebarStatusButton final : public SidebarStatusRow<QAbstractButton> {
public:
    SidebarStatusButton(const SidebarStatus& status, QWidget* parent) : SidebarStatusRow(status, parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setText(status.text);
    }
};

// The status line as text only.
class SidebarStatusText final : public SidebarStatusRow<QWidget> {
public:
    SidebarStatusText(const SidebarStatus& status, QWidget* parent) : SidebarStatusRow(status, parent)
    {
        setAccessibleName(status.text);
    }
};

// The room a sidebar label keeps from its row's leading and trailing edges.
constexpr double sidebarRowInset = 8;
// The chosen place's rounded fill, as the Settings button's.
constexpr double sidebarSelectionRadius = 8;
// The places keep this far from the sidebar's edges, as the footer's Settings button does, so that the
// chosen place's fill and the chosen Settings button's line up.
constexpr int sidebarListMargin = 10;

// The places' symbols: 16 points beside body text at the default size, growing with the text.
double sidebarSymbolSide(const QWidget* widget)
{
    return 16 * scaleFactor(Environment::value(widget, typeSize));
}

// The Settings button of the footer: the gear and "Settings", in the accent on a light accent fill
// while Settings is the selection.
class SidebarSettingsButton final : public QAbstractButton {
public:
    explicit SidebarSettingsButton(QWidget* parent) : QAbstractButton(parent)
    {
        // Not checkable: a screen reader would call it a check box. Being the selection is a look.
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setText(title(SidebarItem::settings));
        identify(this, QString::fromLatin1(UI::AXID::sidebarSettingsButton), title(SidebarItem::settings));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        followTypeSize(this);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(widestLabelFont());
        const double symbolSide = sidebarSymbolSide(this);
        return {static_cast<int>(std::ceil(sidebarRowInset + sidebarLabelWidth(symbolSide, widestLabelFont(), {}, text(), 0)
                                           + sidebarRowInset)),
                static_cast<int>(std::ceil(std::max(symbolSide, metrics.height()) + 12))};
    }
    // A property, not a field: whoever asks which place is the current one reads it without knowing
    // this type. The selection comes from the window, never from the click itself.
    bool isChosen() const { return property("chosen").toBool(); }
    void setChosen(bool chosen)
    {
        if (chosen == isChosen())
            return;
        setProperty("chosen", chosen);
        update();
    }
    QFont labelFont() const { return Platform::View::font(this, TextStyle::body, isChosen() ? QFont::DemiBold : QFont::Normal); }
    // Room for the title in the weight it takes when Settings is chosen.
    QFont widestLabelFont() const { return Platform::View::font(this, TextStyle::body, QFont::DemiBold); }
    SidebarLabelLayout labelLayout() const
    {
        return layOutSidebarLabel(QRectF(rect()).adjusted(sidebarRowInset, 6, -sidebarRowInset, -6), sidebarSymbolSide(this), labelFont(), labelFont(), text(), 0,
                                  layoutDirection());
    }

protected:
    // The size asked before the button joined its window used that moment's type size.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            updateGeometry();
        return QAbstractButton::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChosen();
        const QColor accent = UI::Palette::accent().resolved(this);
        if (selected) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), sidebarSelectionRadius, sidebarSelectionRadius);
            painter.fillPath(shape, withAlpha(accent, 0.14));
        }
        const QColor ink = selected ? accent : systemColor(SystemColor::label).resolved(this);
        const SidebarLabelLayout laid = labelLayout();
        Symbols::paint(painter, symbol(SidebarItem::settings), laid.symbol, ink);
        painter.setFont(labelFont());
        painter.setPen(ink);
        painter.drawText(laid.title, Qt::AlignVCenter | Qt::AlignLeading, laid.shownTitle);
    }
};

QFont sidebarBadgeFont(const QWidget* view)
{
    return Platform::View::font(view, TextStyle::caption, QFont::DemiBold);
}

SidebarLabelLayout layOutSidebarRow(const QWidget* view, const QRect& row, const QModelIndex& index)
{
    const QRectF bounds = QRectF(row).adjusted(sidebarRowInset, 0, -sidebarRowInset, 0);
    return layOutSidebarLabel(bounds, sidebarSymbolSide(view), view->font(), sidebarBadgeFont(view), index.data(Qt::DisplayRole).toString(),
                              index.data(sidebarCountRole).toInt(), view->layoutDirection());
}

struct SidebarBadgeColors {
    QColor fill;
    QColor count;
};

// Draws a row: the selection as the chosen Settings button shows it (a rounded fill of the accent at
// 14%, the symbol and title in the accent, a ring of the accent while the list has the keyboard focus),
// the symbol in the accent, the title, and the count as a small pill at the trailing end (no pill at
// zero).
class SidebarBadgeDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* view = qobject_cast<const QWidget*>(parent());
        const bool selected = option.state & QStyle::State_Selected;
        const QColor accent = UI::Palette::accent().resolved(view);
        const QColor ink = selected ? accent : systemColor(SystemColor::label).resolved(view);
        const QColor symbolInk = accent;
        const SidebarLabelLayout laid = layOutSidebarRow(view, option.rect, index);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (selected) {
            // A hair apart from the row above and below, as the places' pills are in a sidebar.
            const QRectF pill = QRectF(option.rect).adjusted(0, 1, 0, -1);
            QPainterPath shape;
            shape.addRoundedRect(pill, sidebarSelectionRadius, sidebarSelectionRadius);
            painter->fillPath(shape, withAlpha(accent, 0.14));
            if (option.state & QStyle::State_HasFocus) {
                painter->setPen(QPen(accent, 2));
                painter->setBrush(Qt::NoBrush);
                painter->drawRoundedRect(pill.adjusted(1, 1, -1, -1), sidebarSelectionRadius - 1, sidebarSelectionRadius - 1);
            }
        }
        Symbols::paint(*painter, symbol(static_cast<SidebarItem>(index.data(sidebarItemRole).toInt())), laid.symbol, symbolInk);
        painter->setFont(view->font());
        painter->setPen(ink);
        painter->drawText(laid.title, Qt::AlignVCenter | Qt::AlignLeading, laid.shownTitle);
        if (laid.badge) {
            const QRectF pill = *laid.badge;
            const SidebarBadgeColors colors{withAlpha(systemColor(SystemColor::secondaryLabel).resolved(view), 0.18),
                                            systemColor(SystemColor::label).resolved(view)};
            painter->setPen(Qt::NoPen);
            painter->setBrush(colors.fill);
            painter->drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            painter->setFont(sidebarBadgeFont(view));
            painter->setPen(colors.count);
            painter->drawText(pill, Qt::AlignCenter, QString::number(index.data(sidebarCountRole).toInt()));
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const auto* view = qobject_cast<const QWidget*>(parent());
        const double content = std::max(QFontMetricsF(view->font()).height(), sidebarSymbolSide(view)) + 8;
        size.setHeight(std::max({size.height(), 28, static_cast<int>(std::ceil(content))}));
        return size;
    }
};

// The line between the sidebar and the detail: a hairline in the separator colour, where the toolkit's
// handle drew grip dots down the middle of the window.
class SeamHandle final : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), systemColor(SystemColor::separator).resolved(this));
    }
};

class SeamSplitter final : public QSplitter {
public:
    explicit SeamSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) { setHandleWidth(1); }

protected:
    QSplitterHandle* createHandle() override { return new SeamHandle(orientation(), this); }
};

} // namespace

namespace {

// Between the symbol and the title, and between the title and the count's pill.
constexpr double sidebarLabelGap = 6;

QSizeF sidebarBadgeSize(const QFont& badgeFont, int count)
{
    const QFontMetricsF metrics(badgeFont);
    const double height = metrics.height() + 2;
    return {std::max(height, metrics.horizontalAdvance(QString::number(count)) + 10), height};
}

} // namespace

SidebarLabelLayout layOutSidebarLabel(const QRectF& bounds, double symbolSide, const QFont& titleFont, const QFont& badgeFont,
                                      const QString& title, int count, Qt::LayoutDirection direction)
{
    // Laid out left to right, then mirrored for a right-to-left interface.
    SidebarLabelLayout laid;
    laid.symbol = QRectF(bounds.left(), bounds.center().y() - symbolSide / 2, symbolSide, symbolSide);
    const double titleStart = laid.symbol.right() + sidebarLabelGap;
    double titleEnd = bounds.right();
    if (count > 0) {
        const QSizeF badge = sidebarBadgeSize(badgeFont, count);
        laid.badge = QRectF(bounds.right() - badge.width(), bounds.center().y() - badge.height() / 2, badge.width(),
                            badge.height());
        titleEnd = laid.badge->left() - sidebarLabelGap;
    }
    laid.title = QRectF(titleStart, bounds.top(), std::max(0.0, titleEnd - titleStart), bounds.height());
    // Large text in a narrow column: the title gives way, never the count.
    laid.shownTitle = QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, laid.title.width());
    if (direction == Qt::RightToLeft) {
        const auto mirrored = [&bounds](QRectF rect) {
            rect.moveLeft(bounds.left() + bounds.right() - rect.right());
            return rect;
        };
        laid.symbol = mirrored(laid.symbol);
        laid.title = mirrored(laid.title);
        if (laid.badge)
            laid.badge = mirrored(*laid.badge);
    }
    return laid;
}

double sidebarLabelWidth(double symbolSide, const QFont& titleFont, const QFont& badgeFont, const QString& title, int count)
{
    double width = symbolSide + sidebarLabelGap + QFontMetricsF(titleFont).horizontalAdvance(title);
    if (count > 0)
        width += sidebarLabelGap + sidebarBadgeSize(badgeFont, count).width();
    return width;
}

// ---- Footer -------------------------------------------------------------------------------------------

SidebarFooter::SidebarFooter(std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , m_openSettings(std::move(openSettings))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sidebarListMargin, 6, sidebarListMargin, 12);
    column->setSpacing(6);
    m_settings = new SidebarSettingsButton(this);
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });
    column->addWidget(m_settings);
}

SidebarLabelLayout SidebarFooter::settingsLabelLayout() const
{
    return static_cast<const SidebarSettingsButton*>(m_settings)->labelLayout();
}

bool SidebarFooter::isSettingsSelected() const
{
    return static_cast<const SidebarSettingsButton*>(m_settings)->isChosen();
}

void SidebarFooter::setSettingsSelected(bool selected)
{
    static_cast<SidebarSettingsButton*>(m_settings)->setChosen(selected);
}

void SidebarFooter::setStatus(const SidebarStatus& status)
{
    if (m_hasStatus && status == m_status)
        return;
    m_status = status;
    m_hasStatus = true;
    rebuildLine();
}

void SidebarFooter::rebuildLine()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (m_line) {
        column->removeWidget(m_line);
        m_line->hide();
        m_line->deleteLater();
    }
    if (m_status.opensSettings) {
        auto* button = new SidebarStatusButton(m_status, this);
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (m_openSettings)
                m_openSettings();
        });
        m_line = button;
    } else {
        m_line = new SidebarStatusText(m_status, this);
    }
    m_line->setContentsMargins(9, 0, 9, 0);
    column->addWidget(m_line);
    m_line->show();
}

// ---- Sidebar ---------------------------------------------------------------------------------------------

Sidebar::Sidebar(std::function<void(std::optional<SidebarItem>)> select, QWidget* parent)
    : QWidget(parent)
    , m_select(std::move(select))
{
    setMinimumWidth(columnMinimumWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Sidebar"));
    m_list->setFrameShape(QFrame::NoFrame);
    // One column from the places to the footer: the list's own white base drew a seam above it.
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setItemDelegate(new SidebarBadgeDelegate(m_list));
    // The selected row shows where the focus is, as in every sidebar; a ring round the whole list would
    // frame the column itself.
    markOwnFocusRing(m_list);
    m_list->setFont(Platform::View::font(m_list, TextStyle::body));
    Environment::observe<TypeSize>(m_list, typeSize, [this](const TypeSize&) {
        m_list->setFont(Platform::View::font(m_list, TextStyle::body));
        m_list->doItemsLayout();
        idealWidthMayHaveChanged();
    });
    for (const SidebarItem item : Platform::allCases<SidebarItem>()) {
        if (item == SidebarItem::settings)
            continue;
        auto* row = new QListWidgetItem(title(item), m_list);
        row->setData(sidebarItemRole, static_cast<int>(item));
        row->setData(sidebarCountRole, 0);
    }
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_showing || row < 0)
            return;
        if (m_select)
            m_select(static_cast<SidebarItem>(m_list->item(row)->data(sidebarItemRole).toInt()));
    });
    auto* places = new QHBoxLayout;
    places->setContentsMargins(sidebarListMargin, 0, sidebarListMargin, 0);
    places->addWidget(m_list);
    column->addLayout(places, 1);
    m_footer = new SidebarFooter([this] {
        if (m_select)
            m_select(SidebarItem::settings);
    }, this);
    column->addWidget(m_footer);
}

SidebarLabelLayout Sidebar::rowLayout(int row) const
{
    const QModelIndex index = m_list->model()->index(row, 0);
    return layOutSidebarRow(m_list, m_list->visualRect(index), index);
}

void Sidebar::showSelection(std::optional<SidebarItem> selection)
{
    m_showing = true;
    int row = -1;
    for (int i = 0; i < m_list->count(); ++i)
        if (selection && m_list->item(i)->data(sidebarItemRole).toInt() == static_cast<int>(*selection))
            row = i;
    if (row < 0) {
        // Through the view, so that the list knows no row is current on purpose: otherwise it makes the
        // first row current when it takes the focus, and that would select Now.
        m_list->setCurrentIndex(QModelIndex());
        m_list->clearSelection();
    } else {
        m_list->setCurrentRow(row);
    }
    m_footer->setSettingsSelected(selection == SidebarItem::settings);
    m_showing = false;
}

void Sidebar::setReviewCount(int count)
{
    if (count == m_reviewCount)
        return;
    m_reviewCount = count;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(sidebarItemRole).toInt() == static_cast<int>(SidebarItem::review))
            m_list->item(i)->setData(sidebarCountRole, count);
    idealWidthMayHaveChanged();
}

QSize Sidebar::sizeHint() const
{
    // Each row as layOutSidebarRow lays it out, its title whole: the insets, the symbol, the title, and
    // the count's pill after a gap.
    const QFont badges = sidebarBadgeFont(m_list);
    const double symbolSide = sidebarSymbolSide(m_list);
    double widest = 0;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        const double width = sidebarRowInset + sidebarLabelWidth(symbolSide, m_list->font(), badges, item->text(),
                                                                  item->data(sidebarCountRole).toInt())
                             + sidebarRowInset;
        widest = std::max(widest, width);
    }
    widest += 2 * m_list->frameWidth() + 2 * sidebarListMargin;
    // The footer's Settings button measured afresh: the footer's layout may still hold its old hint.
    // Not the status line, which wraps within whatever width the column has: a column that followed
    // its text widened with every longer status and never narrowed again.
    int footer = 0;
    if (m_footer && m_footer->layout()) {
        const QMargins margins = m_footer->layout()->contentsMargins();
        footer = m_footer->settingsButton()->sizeHint().width() + margins.left() + margins.right();
    }
    return {std::max({columnPreferredWidth, static_cast<int>(std::ceil(widest)) + 1, footer}), 400};
}

void Sidebar::idealWidthMayHaveChanged()
{
    updateGeometry();
    if (m_idealWidthChanged)
        m_idealWidthChanged();
}

// ---- Content -------------------------------------------------------------------------------------------------

MainWindowContent::MainWindowContent(AppModel& model, SidebarItem initial, MainWindowHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
    , m_hooks(std::move(hooks))
    , m_selection(initial)
    , m_nowPath(std::make_unique<std::vector<UI::HalvornRoute>>())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Platform::Store::Context* context = &model.container()->mainContext();
    using Platform::Store::SortDescriptor;
    m_tasks = std::make_unique<LiveQuery<TaskItem>>(context);
    m_questions = std::make_unique<LiveQuery<TaskQuestion>>(context);
    m_statuses = std::make_unique<LiveQuery<MacStatus>>(
        context, Platform::Store::FetchRequest{{}, {SortDescriptor(MacStatus::Key::updatedAt, Platform::Store::SortOrder::descending)}, {}});
    m_ticker = new MinuteTicker(this);

    // Once the three queries have read a change (the context calls its listeners in the order they
    // connected): one save, whichever lists it reaches, computes the badge once.
    connect(context, &Platform::Store::Context::changed, this, [this] {
        refresh();
        if (m_detail)
            m_detail->refresh();
    });
    connect(m_ticker, &MinuteTicker::minuteStarted, this, [this] { refresh(); });
    connect(&model, &AppModel::isRunningChanged, this, [this] { refreshFooter(); });
    connect(&model, &AppModel::versionVerdictChanged, this, [this] { refresh(); });
    connect(&model, &AppModel::updatePhaseChanged, this, [this] { refresh(); });
    connect(&model, &AppModel::requestedSidebarItemChanged, this, [this] {
        if (m_split)
            applyRequestedItem();
    });
    connect(&model, &AppModel::requestedTaskIDChanged, this, [this] {
        if (m_split)
            applyRequestedTask();
    });
    m_ticker->start();
    refresh();
}

MainWindowContent::~MainWindowContent() = default;

const std::vector<UI::HalvornRoute>& MainWindowContent::nowPath() const
{
    return *m_nowPath;
}

std::shared_ptr<MacStatus> MainWindowContent::newestStatus() const
{
    const auto results = m_statuses->results();
    return results.empty() ? nullptr : results.front();
}

void MainWindowContent::refresh()
{
    if (!m_model)
        return;
    std::optional<MacGate> gate;
    if (m_hooks.gate) {
        const std::shared_ptr<MacStatus> status = newestStatus();
        gate = m_hooks.gate(status ? status->blocker() : std::nullopt);
    } else {
        gate = m_model->gate();
    }
    if (gate) {
        if (!m_gateScreen || m_gate != gate)
            buildGate(*gate);
        m_gateScreen->setInstallingRequiredUpdate(installingRequiredUpdate());
        return;
    }
    if (!m_split)
        buildSplit();
    refreshBadge();
    refreshFooter();
}

bool MainWindowContent::installingRequiredUpdate() const
{
    if (m_hooks.isInstallingRequiredUpdate)
        return m_hooks.isInstallingRequiredUpdate();
    return m_model && m_model->isInstallingRequiredUpdate();
}

void MainWindowContent::buildGate(const MacGate& gate)
{
    m_gate = gate;
    if (m_split) {
        m_split->hide();
        m_split->deleteLater();
        m_split = nullptr;
        m_sidebar = nullptr;
        m_detail = nullptr;
    }
    if (m_gateScreen) {
        m_gateScreen->hide();
        m_gateScreen->deleteLater();
    }
    m_gateScreen = new GateScreen(gate, installingRequiredUpdate(), this);
    layout()->addWidget(m_gateScreen);
    m_gateScreen->show();
}

void MainWindowContent::buildSplit()
{
    if (m_gateScreen) {
        m_gateScreen->hide();
        m_gateScreen->deleteLater();
        m_gateScreen = nullptr;
        m_gate.reset();
    }
    m_split = new SeamSplitter(this);
    m_split->setChildrenCollapsible(false);
    m_sidebar = new Sidebar([this](std::optional<SidebarItem> item) { setSelection(item); }, m_split);
    m_detail = new DetailColumn(*m_model, [this] { return newestStatus(); }, m_split);
    m_detail->setNowPathChanged([this](const std::vector<UI::HalvornRoute>& path) { *m_nowPath = path; });
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_detail);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({m_sidebar->sizeHint().width(), 810});
    m_sidebar->setIdealWidthChanged([this] { widenSidebar(); });
    layout()->addWidget(m_split);
    m_split->show();
    m_sidebar->showSelection(m_selection);
    showDetail();
    // Requests made while there was no split view (the window closed, or the gate up) apply now.
    applyRequestedItem();
    applyRequestedTask();
}

void MainWindowContent::widenSidebar()
{
    if (!m_split || !m_sidebar)
        return;
    const QList<int> sizes = m_split->sizes();
    const int ideal = m_sidebar->sizeHint().width();
    if (sizes.size() != 2 || sizes[0] >= ideal)
        return;
    // The detail column gives up what the sidebar takes.
    m_split->setSizes({ideal, std::max(1, sizes[0] + sizes[1] - ideal)});
}

void MainWindowContent::setSelection(std::optional<SidebarItem> selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    if (selection != SidebarItem::now)
        m_nowPath->clear();
    if (m_sidebar)
        m_sidebar->showSelection(m_selection);
    showDetail();
}

void MainWindowContent::showDetail()
{
    if (!m_detail)
        return;
    m_detail->showSelection(m_selection, *m_nowPath);
    m_detail->setNowPath(*m_nowPath);
}

void MainWindowContent::applyRequestedItem()
{
    if (!m_model || !m_model->requestedSidebarItem())
        return;
    const SidebarItem item = *m_model->requestedSidebarItem();
    setSelection(item);
    m_model->setRequestedSidebarItem(std::nullopt);
}

void MainWindowContent::applyRequestedTask()
{
    if (!m_model || !m_model->requestedTaskID())
        return;
    const QUuid id = *m_model->requestedTaskID();
    setSelection(SidebarItem::now);
    *m_nowPath = {UI::HalvornRoute::task(id)};
    showDetail();
    m_model->setRequestedTaskID(std::nullopt);
}

void MainWindowContent::refreshBadge()
{
    if (!m_sidebar || !m_model)
        return;
    const Platform::Date now = UI::Clock::ofScreen(this).now();
    m_sidebar->setReviewCount(static_cast<int>(
        UI::ReviewQueue::sharedCount(m_model->container()->mainContext(), m_questions->results(), m_tasks->results(), now)));
}

void MainWindowContent::refreshFooter()
{
    if (!m_sidebar || !m_model)
        return;
    const std::shared_ptr<MacStatus> status = newestStatus();
    m_sidebar->footer()->setStatus(SidebarStatus::current(m_model->problem(), m_model->isRunning(), status.get(),
                                                          UI::timelineNow(this), CalendarDay::userTimeZone(), QLocale()));
}

// ---- Root ---------------------------------------------------------------------------------------------------

MainWindow::MainWindow(AppModel& model, SidebarItem initial, MainWindowHooks hooks, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(model.isDemo() ? QStringLiteral("Halvorn (demo)") : QStringLiteral("Halvorn"));
    setMinimumSize(contentMinimumWidth, contentMinimumHeight);
    showFocusRings(UI::Palette::accent());
    pressButtonsWithReturn();
    exposeWindowsAndMenus();

    const QPointer<AppModel> weak(&model);
    Environment::set(this, UI::rewardEffects, true);
    Environment::set<std::shared_ptr<UI::RewardFeedback>>(
        this, UI::rewardFeedback, std::make_shared<UI::SystemFeedback>([weak] { return weak ? weak->soundOn() : true; }));
    Environment::set<UI::ProblemFix>(this, UI::problemFix, [weak](const UI::StatusBanner::Problem& problem) {
        return problemFixAction(weak.data(), problem.id);
    });
    Environment::set(this, UI::modelContext, QPointer<Platform::Store::Context>(&model.container()->mainContext()));
    Environment::set(this, UI::halvornAnalytics, model.analytics());
    // A request made in this window is the application's own, like one made in the panel: remembered
    // (which also stores it) so that its run reports no phone request.
    auto remember = hooks.rememberOwnPendingAction;
    Environment::set<std::function<void(std::shared_ptr<PendingAction>)>>(
        this, UI::onPendingCreated, [weak, remember](std::shared_ptr<PendingAction> action) {
            if (!weak || !action)
                return;
            if (remember)
                remember(action);
            else
                weak->rememberOwnPendingAction(*action);
        });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_content = new MainWindowContent(model, initial, std::move(hooks), this);
    column->addWidget(m_content);
    UI::rewardLayer(this);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    raise();
    activateWindow();
}

} // namespace Halvorn
