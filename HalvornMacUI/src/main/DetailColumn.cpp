#include "HalvornMacUI/main/DetailColumn.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/gate/MailDownloadNotice.h"
#include "HalvornMacUI/settings/SettingsView.h"
#include "HalvornMacUI/main/SidebarItems.h"
#include "HalvornMacUI/main/SidebarStatus.h"
#include "HalvornMacUI/model/StatusTexts.h"

#include <HalvornEngine/Clock.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornUI/components/Destinations.h>
#include <HalvornUI/components/StatusBanner.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/history/ActivityView.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/review/ReviewView.h>
#include <HalvornUI/tasks/TasksView.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>

#include <QAction>
#include <QHBoxLayout>
#include <QPainter>
#include <QEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn {

using namespace Platform::View;

namespace {

constexpr int detailAreaSide = 24;
const QString replanSymbolName = QStringLiteral("calendar.badge.clock");
const QString checkNowSymbolName = QStringLiteral("arrow.clockwise");
constexpr double toolbarSymbolSide = 16;

// A screen in a navigation stack of its own: the screen's links push onto it, and the pages it pushes
// find their way back. The page owns the navigator, so both go together.
class DetailStackPage final : public QWidget {
public:
    DetailStackPage(QWidget* root, QWidget* parent)
        : QWidget(parent)
        , m_navigator(std::make_unique<Navigator<UI::HalvornRoute>>(root, Navigator<UI::HalvornRoute>::Builder{}, this))
    {
        UI::halvornDestinations(*m_navigator);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_navigator->widget());
        Navigator<UI::HalvornRoute>* navigator = m_navigator.get();
        Environment::set(m_navigator->widget(), UI::openRoute,
                         std::function<void(const UI::HalvornRoute&)>([navigator](const UI::HalvornRoute& route) {
                             navigator->push(route);
                         }));
    }
    Navigator<UI::HalvornRoute>& navigator() const { return *m_navigator; }

private:
    std::unique_ptr<Navigator<UI::HalvornRoute>> m_navigator;
};

// A place whose content draws with the minute of the column's timeline as its present.
class DetailTickedPage final : public QWidget {
public:
    DetailTickedPage(QWidget* content, Platform::Date minute, QWidget* parent) : QWidget(parent)
    {
        Environment::set(this, UI::halvornNow, std::optional<Platform::Date>(minute));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(content);
    }
    void setMinute(Platform::Date minute) { Environment::set(this, UI::halvornNow, std::optional<Platform::Date>(minute)); }
};

// The areas above the screen in a view of their own. They ask for the height their content needs at
// the column's width, and scroll inside a shorter one when the column cannot give them that.
class DetailAreas final : public QWidget {
public:
    explicit DetailAreas(QWidget* parent)
        : QWidget(parent)
        , m_scroll(new FittedScrollArea(this))
        , m_content(new QWidget)
    {
        auto* column = new QVBoxLayout(m_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Only the areas paint, in the column's background: the view's own fill is another colour.
        m_scroll->viewport()->setAutoFillBackground(false);
        // The controls in the areas take the focus; the view only moves to show them.
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->setContent(m_content);
        m_content->setAutoFillBackground(false);
        m_content->installEventFilter(this);
    }

    QWidget* content() const { return m_content; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
    }
    QSize sizeHint() const override { return m_content->sizeHint(); }
    // Any height will do: what does not fit scrolls.
    QSize minimumSizeHint() const override { return {m_content->minimumSizeHint().width(), 0}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // What the areas hold changed, and with it the height they ask the column for.
        if (watched == m_content && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent*) override { m_scroll->setGeometry(rect()); }

private:
    FittedScrollArea* m_scroll;
    QWidget* m_content;
};

// The column top to bottom: the toolbar at its height, the areas at the height they need and the
// screen in the rest. A column too short for the areas and the part of the screen that does not
// scroll holds the areas to half the room under the toolbar (less where the screen needs more, never
// under a quarter), and they scroll; a box layout would squash the texts of both below their height.
class DetailColumnLayout final : public QVBoxLayout {
public:
    using LeastHeight = std::function<int(int width)>;

    DetailColumnLayout(QWidget* parent, LeastHeight screenLeastHeight)
        : QVBoxLayout(parent)
        , m_screenLeastHeight(std::move(screenLeastHeight))
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(0);
    }

    void setParts(QWidget* toolbar, QWidget* areas, QWidget* screen)
    {
        addWidget(toolbar);
        addWidget(areas);
        addWidget(screen, 1);
    }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        QLayoutItem* toolbar = itemAt(0);
        QLayoutItem* areas = itemAt(1);
        QLayoutItem* screen = itemAt(2);
        if (!toolbar || !areas || !screen)
            return;
        const int width = rect.width();
        const int toolbarHeight = toolbar->isEmpty() ? 0 : std::min(toolbar->sizeHint().height(), rect.height());
        const int room = rect.height() - toolbarHeight;
        const int needed = areas->isEmpty() ? 0 : areas->heightForWidth(width);
        int areasHeight = needed;
        if (needed > 0) {
            const int screenLeast = m_screenLeastHeight(width);
            if (needed + screenLeast > room)
                areasHeight = std::min(needed, std::max(room / 4, std::min(room / 2, room - screenLeast)));
        }
        int top = rect.top();
        for (const auto& [item, height] : {std::pair{toolbar, toolbarHeight}, std::pair{areas, areasHeight},
                                           std::pair{screen, room - areasHeight}}) {
            if (item->isEmpty())
                continue;
            item->setGeometry(QRect(rect.left(), top, width, std::max(height, 0)));
            top += height;
        }
    }

private:
    LeastHeight m_screenLeastHeight;
};

// A holder that takes no room while it holds nothing.
QWidget* makeDetailHolder(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return holder;
}

// An area above the screen paints the column's background: the shadow of a card in it falls under
// the area, as the shadows of the cards on the column fall under the column.
class DetailArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), systemColor(SystemColor::windowBackground).resolved(this));
    }
};

// An area above the screen: a column at most 704 wide at the leading edge, padded, over the full width.
QWidget* makeDetailArea(QWidget* parent, int top, int bottom, QWidget** column)
{
    auto* area = new DetailArea(parent);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(detailAreaSide, top, detailAreaSide, bottom);
    row->setSpacing(0);
    *column = new QWidget(area);
    (*column)->setMaximumWidth(DetailColumn::areaMaximumWidth);
    (*column)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* inner = new QVBoxLayout(*column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    row->addWidget(*column, 1);
    row->addStretch(0);
    area->hide();
    return area;
}

// The startup problem in red with its warning sign.
QWidget* makeProblemLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QColor red = systemColor(SystemColor::red).resolved(parent);
    auto* sign = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 15, red, line);
    row->addWidget(sign, 0, Qt::AlignTop);
    auto* text = new TextView(QStringLiteral("Halvorn can't open its data on this %1. Quit Halvorn and open it again.")
                                  .arg(PlatformWords::ours(PlatformWords::computer)),
                              TextStyle::body, line);
    text->setColor(systemColor(SystemColor::red));
    text->setLineLimit(std::nullopt);
    row->addWidget(text, 1);
    line->setAccessibleName(text->text());
    return line;
}

void removeDetailWidget(QWidget* widget)
{
    if (!widget)
        return;
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(widget);
    widget->hide();
    // Later, not now: the click that leads here may come from inside the widget.
    widget->deleteLater();
}

} // namespace

ToolbarButtonState replanButtonState(const AppModel& model)
{
    return {model.replanButtonTitle(), model.replanHint(), !model.replanAvailableAt() && !model.replanWaiting()};
}

ToolbarButtonState checkNowButtonState(const AppModel& model, Platform::Date now)
{
    const std::optional<Platform::Date> availableAt = model.runAvailableAt();
    return {countdownLabel(QStringLiteral("Check now"), availableAt, now), model.runNowHint(),
            !model.isRunning() && !availableAt};
}

DetailColumn::DetailColumn(AppModel& model, NewestStatus newestStatus, QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
    , m_newestStatus(std::move(newestStatus))
{
    auto* column = new DetailColumnLayout(this, [this](int width) { return screenLeastHeight(width); });

    m_toolbar = new QToolBar(this);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The buttons sit at the trailing end, as a window toolbar's automatic place puts them.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_replan = m_toolbar->addAction(QStringLiteral("Replan"));
    m_checkNow = m_toolbar->addAction(QStringLiteral("Check now"));
    m_replan->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    m_checkNow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // A tool bar keeps its buttons out of the Tab order; these two are the window's only way to run
    // or re-plan, so a keyboard user must reach them.
    for (QAction* action : {m_replan, m_checkNow})
        if (QWidget* button = m_toolbar->widgetForAction(action))
            button->setFocusPolicy(Qt::StrongFocus);
    connect(m_replan, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->replanNow();
        refreshToolbar();
    });
    connect(m_checkNow, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->runEngineNow();
        refreshToolbar();
    });
    m_toolbar->installEventFilter(this);

    auto* areas = new DetailAreas(this);
    m_areas = areas;
    m_bannerArea = makeDetailArea(areas->content(), 12, 4, &m_bannerColumn);
    areas->content()->layout()->addWidget(m_bannerArea);
    m_noticeArea = makeDetailArea(areas->content(), 4, 4, &m_noticeColumn);
    areas->content()->layout()->addWidget(m_noticeArea);
    m_areas->hide();

    m_screenHost = new QWidget(this);
    auto* hostColumn = new QVBoxLayout(m_screenHost);
    hostColumn->setContentsMargins(0, 0, 0, 0);
    hostColumn->setSpacing(0);
    column->setParts(m_toolbar, m_areas, m_screenHost);

    m_ticker = new MinuteTicker(this);
    connect(m_ticker, &MinuteTicker::minuteStarted, this, [this] { refresh(); });
    for (const auto signal : {&AppModel::isRunningChanged, &AppModel::replanWaitingChanged, &AppModel::lastRunStartedAtChanged,
                              &AppModel::mailDownloadChanged, &AppModel::onboardingStepChanged})
        connect(&model, signal, this, [this] { refresh(); });
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { refreshToolbar(); });
    // The buttons' titles and symbols take the user's text size, as every other button does.
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { sizeToolbarText(); });
    sizeToolbarText();
    m_ticker->start();
}

DetailColumn::~DetailColumn() = default;

void DetailColumn::showSelection(std::optional<SidebarItem> selection, const std::vector<UI::HalvornRoute>& nowPath)
{
    m_selection = selection;
    const SidebarItem place = selection.value_or(SidebarItem::now);
    if (m_place != place) {
        m_place = place;
        buildScreen(place, nowPath);
    }
    refresh();
}

void DetailColumn::buildScreen(SidebarItem place, const std::vector<UI::HalvornRoute>& nowPath)
{
    removeDetailWidget(m_page);
    m_page = nullptr;
    m_screen = nullptr;
    m_nowNoticeHolder = nullptr;
    m_nowNotice = nullptr;
    m_nowNoticeProgress.reset();
    QWidget* page = nullptr;
    switch (place) {
    case SidebarItem::now: {
        QWidget* holder = makeDetailHolder(nullptr);
        m_nowNoticeHolder = holder;
        auto* now = new UI::NowView(UI::NowView::BelowStatus{holder});
        m_screen = now;
        auto* stack = new DetailStackPage(now, m_screenHost);
        m_applyingPath = true;
        stack->navigator().setPath(nowPath);
        m_applyingPath = false;
        connect(stack->navigator().widget(), &NavigationStack::pathChanged, this, [this, stack] {
            if (!m_applyingPath && m_nowPathChanged && m_page == stack)
                m_nowPathChanged(stack->navigator().path());
        });
        page = stack;
        break;
    }
    case SidebarItem::review: {
        auto* review = new UI::ReviewView(false);
        m_screen = review;
        page = new DetailStackPage(review, m_screenHost);
        break;
    }
    case SidebarItem::tasks: {
        auto* tasks = new UI::TasksView();
        m_screen = tasks;
        page = new DetailStackPage(tasks, m_screenHost);
        break;
    }
    case SidebarItem::activity: {
        auto* activity = new UI::ActivityView;
        m_screen = activity;
        page = new DetailTickedPage(activity, UI::timelineNow(this), m_screenHost);
        break;
    }
    case SidebarItem::settings: {
        auto* settings = new SettingsView(*m_model);
        m_screen = settings;
        page = settings;
        settings->setParent(m_screenHost);
        break;
    }
    }
    m_page = page;
    m_screenHost->layout()->addWidget(page);
    page->show();
}

void DetailColumn::setNowPath(const std::vector<UI::HalvornRoute>& path)
{
    auto* stack = m_place == SidebarItem::now ? static_cast<DetailStackPage*>(m_page.data()) : nullptr;
    if (!stack || stack->navigator().path() == path)
        return;
    m_applyingPath = true;
    stack->navigator().setPath(path);
    m_applyingPath = false;
}

void DetailColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), systemColor(SystemColor::windowBackground).resolved(this));
}

MailDownloadNotice* DetailColumn::noticeInNow() const
{
    return m_nowNotice;
}

NavigationStack* DetailColumn::navigationStack() const
{
    if (!m_page || (m_place != SidebarItem::now && m_place != SidebarItem::review && m_place != SidebarItem::tasks))
        return nullptr;
    return static_cast<DetailStackPage*>(m_page.data())->navigator().widget();
}

std::vector<UI::HalvornRoute> DetailColumn::navigationPath() const
{
    if (!navigationStack())
        return {};
    return static_cast<DetailStackPage*>(m_page.data())->navigator().path();
}

void DetailColumn::refresh()
{
    if (!m_model)
        return;
    if (m_place == SidebarItem::activity && m_page)
        static_cast<DetailTickedPage*>(m_page.data())->setMinute(UI::timelineNow(this));
    refreshBanner();
    refreshNotice();
    m_areas->setVisible(!m_bannerArea->isHidden() || !m_noticeArea->isHidden());
    refreshToolbar();
}

int DetailColumn::screenLeastHeight(int width) const
{
    // The page on show, not its navigation stack: Qt's stacked layout answers with the least height
    // of every page it holds, hidden ones too, each at its narrowest width.
    QWidget* shown = m_page;
    if (NavigationStack* stack = navigationStack())
        shown = stack->top();
    if (!shown)
        return 0;
    return shown->hasHeightForWidth() ? shown->heightForWidth(width) : shown->minimumSizeHint().height();
}

void DetailColumn::refreshBanner()
{
    const bool problem = m_model->problem().has_value();
    bool banner = false;
    if (!showsNow()) {
        const std::shared_ptr<MacStatus> status = m_newestStatus ? m_newestStatus() : nullptr;
        banner = !UI::StatusBanner::problems(status.get(), UI::Clock::ofScreen(this).now()).empty();
    }
    auto* inner = static_cast<QVBoxLayout*>(m_bannerColumn->layout());
    if (problem && !m_problemLine) {
        m_problemLine = makeProblemLine(m_bannerColumn);
        inner->insertWidget(0, m_problemLine);
    } else if (!problem && m_problemLine) {
        removeDetailWidget(m_problemLine);
        m_problemLine = nullptr;
    }
    if (banner && !m_bannerHolder) {
        auto* holder = new DetailTickedPage(new UI::StatusBannerView(false, Environment::value(this, UI::problemFix)),
                                            UI::timelineNow(this), m_bannerColumn);
        m_bannerHolder = holder;
        m_banner = holder->findChild<UI::StatusBannerView*>();
        inner->addWidget(holder);
    } else if (!banner && m_bannerHolder) {
        removeDetailWidget(m_bannerHolder);
        m_bannerHolder = nullptr;
        m_banner = nullptr;
    } else if (m_bannerHolder) {
        static_cast<DetailTickedPage*>(m_bannerHolder)->setMinute(UI::timelineNow(this));
    }
    m_bannerArea->setVisible(problem || banner);
}

void DetailColumn::refreshNotice()
{
    const std::optional<MailDownloadProgress> progress = mailDownloadToShow(*m_model);
    const std::optional<MailDownloadProgress> above = showsNow() ? std::nullopt : progress;
    if (above != m_noticeProgress || (above && !m_notice)) {
        removeDetailWidget(m_notice);
        m_notice = nullptr;
        m_noticeProgress = above;
        if (above) {
            m_notice = new MailDownloadNotice(*above, m_noticeColumn);
            m_noticeColumn->layout()->addWidget(m_notice);
        }
    }
    m_noticeArea->setVisible(above.has_value());

    // Inside Now the notice sits under Now's own banner; the holder takes no room without one.
    const std::optional<MailDownloadProgress> inside = m_nowNoticeHolder ? progress : std::nullopt;
    if (m_nowNoticeHolder && (inside != m_nowNoticeProgress || (inside && !m_nowNotice))) {
        removeDetailWidget(m_nowNotice);
        m_nowNotice = nullptr;
        m_nowNoticeProgress = inside;
        if (inside) {
            m_nowNotice = new MailDownloadNotice(*inside, m_nowNoticeHolder);
            m_nowNoticeHolder->layout()->addWidget(m_nowNotice);
        }
        m_nowNoticeHolder->updateGeometry();
    }
}

void DetailColumn::sizeToolbarText()
{
    if (m_fittingToolbar)
        return;
    m_fittingToolbar = true;
    // The titles take the user's text size where the toolbar has room for both buttons; in a narrow
    // window at the largest sizes they step down, no further than the default size, rather than let
    // Check now go behind the toolbar's overflow button.
    const TypeSize wanted = Environment::value(this, typeSize);
    m_toolbarFittedWidth = m_toolbar->width();
    for (int size = static_cast<int>(wanted);; --size) {
        applyToolbarTextSize(static_cast<TypeSize>(size));
        if (size <= static_cast<int>(TypeSize::large) || toolbarWidthNeeded() <= m_toolbar->width())
            break;
    }
    m_fittingToolbar = false;
}

void DetailColumn::applyToolbarTextSize(TypeSize size)
{
    if (m_toolbarTextSize == size)
        return;
    m_toolbarTextSize = size;
    const int side = qRound(toolbarSymbolSide * scaleFactor(size));
    m_toolbar->setFont(Platform::View::font(TextStyle::body, size));
    m_toolbar->setIconSize(QSize(side, side));
    // The symbols are drawn again at the new side.
    m_replan->setData(QVariant());
    m_checkNow->setData(QVariant());
    refreshToolbar();
}

int DetailColumn::toolbarWidthNeeded() const
{
    const QMargins outer = m_toolbar->contentsMargins();
    const QMargins inner = m_toolbar->layout()->contentsMargins();
    int needed = outer.left() + outer.right() + inner.left() + inner.right();
    for (QAction* action : {m_replan, m_checkNow})
        if (QWidget* button = m_toolbar->widgetForAction(action))
            needed += button->sizeHint().width() + m_toolbar->layout()->spacing();
    return needed;
}

bool DetailColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_toolbar && event->type() == QEvent::Resize && m_toolbar->width() != m_toolbarFittedWidth)
        sizeToolbarText();
    return QWidget::eventFilter(watched, event);
}

void DetailColumn::refreshToolbar()
{
    if (!m_model)
        return;
    const QColor ink = systemColor(SystemColor::label).resolved(this);
    const auto apply = [this, &ink](QAction* action, const ToolbarButtonState& state, const QString& symbol) {
        action->setText(state.title);
        const QString keys = action->shortcut().toString(QKeySequence::NativeText);
        action->setToolTip(state.hint.isEmpty() ? keys : state.hint + QStringLiteral(" (") + keys + QLatin1Char(')'));
        action->setEnabled(state.enabled);
        if (action->data().value<QColor>() != ink) {
            action->setData(ink);
            action->setIcon(QIcon(Symbols::pixmap(symbol, m_toolbar->iconSize().height(), ink, devicePixelRatioF())));
        }
    };
    const QString before = m_replan->text() + QLatin1Char('\n') + m_checkNow->text();
    apply(m_replan, replanButtonState(*m_model), replanSymbolName);
    apply(m_checkNow, checkNowButtonState(*m_model, m_model->clock().now()), checkNowSymbolName);
    // A countdown's title is longer than the plain one.
    if (m_replan->text() + QLatin1Char('\n') + m_checkNow->text() != before)
        sizeToolbarText();
}

} // namespace Halvorn
