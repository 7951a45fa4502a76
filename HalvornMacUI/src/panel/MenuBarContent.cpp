#include "HalvornMacUI/panel/MenuBarContent.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/gate/GateScreens.h"
#include "HalvornMacUI/app/HalvornScenes.h"
#include "HalvornMacUI/gate/MailDownloadNotice.h"
#include "HalvornMacUI/main/SidebarStatus.h"
#include "HalvornMacUI/model/StatusTexts.h"
#include "HalvornMacUI/app/WindowIDs.h"

#include <HalvornEngine/Clock.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DayNumbers.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/BrandMark.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/PopupMenu.h>
#include <HalvornUI/components/PendingTickWork.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/components/UndoPill.h>
#include <HalvornUI/components/WrapRow.h>
#include <HalvornUI/effects/RewardCenter.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <HalvornUI/now/DayCard.h>
#include <HalvornUI/now/TodayTasksCard.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <PlatformDesktop/Compositing.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformStore/Container.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/GrowingScrollArea.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Halvorn {

using namespace Platform::View;

namespace {

const QString panelSettingsItem = QStringLiteral("Settings");
const QString panelQuitItem = QStringLiteral("Quit Halvorn");
constexpr double checkNowSmallestScale = 0.75;

// The width the panel's rows have, within the panel that holds `widget`.
int panelRowWidth(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (const auto* panel = dynamic_cast<const MenuBarContent*>(w))
            return panel->bodyRect().width() - 2 * MenuBarContent::padding;
    return MenuBarContent::panelWidth - 2 * MenuBarContent::padding;
}

QString panelId(const char* identifier)
{
    return QString::fromLatin1(identifier);
}

// A panel that is a window of its own is as tall as its content at its fixed width: a line that wraps
// there needs more height than the size hint counts.
void fitPanelWindow(QWidget* panel)
{
    if (!panel->isWindow())
        return;
    const QSize hint = panel->sizeHint();
    const int wrapped = panel->hasHeightForWidth() ? panel->heightForWidth(hint.width()) : -1;
    // Never taller than its screen has room for (its frame, once it has one, left out): the rows
    // scroll over the actions instead.
    int room = std::numeric_limits<int>::max();
    if (const QScreen* screen = panel->screen(); screen && !screen->availableGeometry().isEmpty())
        room = std::max(1, screen->availableGeometry().height() - std::max(0, panel->frameGeometry().height() - panel->height()));
    const QSize fitted(hint.width(), std::min(std::max(hint.height(), wrapped), room));
    if (panel->size() != fitted)
        panel->resize(fitted);
}

// The logo and "Halvorn", read as one element; the logo grows with the text as the name does.
class PanelHeader final : public QWidget {
public:
    explicit PanelHeader(QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // A spacer takes no spacing after it: the mark and the gap both.
        m_markRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addItem(m_markRoom);
        auto* name = new TextView(QStringLiteral("Halvorn"), TextStyle::headline, this);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(name, 0, Qt::AlignVCenter);
        row->addStretch(1);
        setAccessibleName(QStringLiteral("Halvorn"));
        fitMark();
        Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
            fitMark();
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double side = markSide();
        const QRectF mark(0, (height() - side) / 2.0, side, side);
        painter.fillPath(UI::BrandMark(UI::BrandMark::Weight::regular).path(mark), UI::Palette::accent().resolved(this));
    }

private:
    double markSide() const { return 18 * scaleFactor(this); }
    void fitMark()
    {
        const int side = static_cast<int>(std::ceil(markSide()));
        m_markRoom->changeSize(side + 8, side, QSizePolicy::Fixed, QSizePolicy::Fixed);
        setMinimumHeight(side);
        layout()->invalidate();
    }

    QSpacerItem* m_markRoom;
};

// "···" on a faint rounded square, opening the menu; no arrow. As tall as the buttons beside it and
// square, its dots growing with the text.
class PanelMoreButton final : public QToolButton {
public:
    explicit PanelMoreButton(QWidget* parent) : QToolButton(parent)
    {
        setText(QStringLiteral("\u00B7\u00B7\u00B7"));
        identify(this, panelId(UI::AXID::menuMoreMenu), QStringLiteral("More"));
        setPopupMode(QToolButton::InstantPopup);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        followTypeSize(this);
    }
    QSize sizeHint() const override
    {
        const UI::StyledButton::Metrics metrics = UI::StyledButton::metrics(ControlSize::small);
        const double line = QFontMetricsF(interfaceFont(metrics.fontSize * scaleFactor(this))).height();
        const int side = static_cast<int>(std::ceil(std::max(metrics.minimumHeight, line + 8)));
        return {side, side};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = systemColor(SystemColor::label).resolved(this);
        QColor fill = primary;
        fill.setAlphaF(isDown() ? 0.12f : 0.06f);
        painter.fillPath(UI::roundedRect(QRectF(rect()), 10), fill);
        painter.setFont(interfaceFont(13 * scaleFactor(this), QFont::Bold));
        painter.setPen(primary);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Check now in the secondary look on one line: the title shrinks to three quarters of its size before
// it is cut short. A countdown that leaves no room for the title on one line even then goes on a second
// line under "Check now", both at one size, so that the title is never cut beside Open Halvorn; where
// even that does not fit, the button takes a row of its own. Its size follows the user's text size as
// the other buttons' do; its font is the title's at full size.
class PanelCheckNowButton final : public QAbstractButton {
public:
    explicit PanelCheckNowButton(QWidget* parent) : QAbstractButton(parent)
    {
        identify(this, panelId(UI::AXID::menuCheckNowButton));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setFont(titleFont());
        Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
            setFont(titleFont());
            updateGeometry();
            update();
        });
    }
    void setTitle(const QString& title)
    {
        if (title == text())
            return;
        setText(title);
        setAccessibleName(title);
        updateGeometry();
        update();
    }
    QFont titleFont(double scale = 1) const
    {
        const double points = UI::StyledButton::metrics(ControlSize::small).fontSize * scaleFactor(Environment::value(this, typeSize));
        return interfaceFont(points * scale, QFont::DemiBold);
    }
    // The title's lines in `width`: the whole title, or "Check now" over its countdown where the title
    // does not fit on one line at three quarters of its size.
    QStringList lines(double width) const
    {
        const double room = width - 2 * horizontalPadding;
        if (QFontMetricsF(titleFont(checkNowSmallestScale)).horizontalAdvance(text()) <= room)
            return {text()};
        return titleAndCountdown();
    }
    // The scale the title is drawn at in `width`: 1 when its lines fit, down to 0.75, then 0.75 and cut.
    double fittedScale(double width) const
    {
        double scale = 1;
        for (const QString& line : lines(width))
            scale = std::min(scale, fittedScale(width, line));
        return scale;
    }
    bool isCut() const
    {
        const QFontMetricsF shown(titleFont(fittedScale(width())));
        const QStringList drawn = lines(width());
        return std::any_of(drawn.cbegin(), drawn.cend(), [&](const QString& line) {
            return shown.horizontalAdvance(line) > width() - 2 * horizontalPadding + 0.5;
        });
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(titleFont());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * horizontalPadding)), height(metrics)};
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetricsF metrics(titleFont(checkNowSmallestScale));
        return {static_cast<int>(std::ceil(std::min(metrics.horizontalAdvance(text()), 40.0) + 2 * horizontalPadding)),
                height(QFontMetricsF(titleFont()))};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QStringList drawn = lines(width);
        if (drawn.size() < 2)
            return height(QFontMetricsF(titleFont()));
        const double least = UI::StyledButton::metrics(ControlSize::small).minimumHeight;
        const double line = QFontMetricsF(titleFont(fittedScale(width))).height();
        const int one = height(QFontMetricsF(titleFont()));
        const int two = static_cast<int>(std::ceil(std::max(least, drawn.size() * line + 8)));
        // Centred on the row beside Open Halvorn, whose height is the one-line height: an even
        // difference leaves no half pixel between their middles.
        return two + (two - one) % 2;
    }
    // The width it insists on beside Open Halvorn. Below the accessibility sizes its title at three
    // quarters of its size, on the two lines a countdown takes; narrower than that, the title would be
    // cut, and the button takes a row of its own. At the accessibility sizes it takes its own row
    // rather than cut its title: the title at three quarters of its size on one line.
    int leastWidth() const
    {
        const QFontMetricsF metrics(titleFont(checkNowSmallestScale));
        const QStringList drawn = Environment::value(this, typeSize) < TypeSize::accessibility1 ? titleAndCountdown()
                                                                                              : QStringList{text()};
        double widest = 0;
        for (const QString& line : drawn)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        return static_cast<int>(std::ceil(widest + 2 * horizontalPadding));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        const QColor primary = systemColor(SystemColor::label).resolved(this);
        QColor fill = primary;
        fill.setAlphaF(isDown() ? 0.12f : 0.06f);
        painter.fillPath(UI::roundedRect(QRectF(rect()), 10), fill);
        const QFont shown = titleFont(fittedScale(width()));
        const QFontMetricsF metrics(shown);
        painter.setFont(shown);
        painter.setPen(primary);
        const QRectF room = QRectF(rect()).adjusted(horizontalPadding, 0, -horizontalPadding, 0);
        const QStringList drawn = lines(width());
        const double top = (QWidget::height() - drawn.size() * metrics.height()) / 2;
        for (int i = 0; i < drawn.size(); ++i) {
            const QRectF line(room.left(), top + i * metrics.height(), room.width(), metrics.height());
            painter.drawText(line, Qt::AlignCenter, metrics.elidedText(drawn.at(i), Qt::ElideRight, room.width()));
        }
    }

private:
    // "Check now" and its countdown "(in 5 min)" as two lines; a title without a countdown as one.
    QStringList titleAndCountdown() const
    {
        const int countdown = text().lastIndexOf(QStringLiteral(" ("));
        if (countdown <= 0)
            return {text()};
        return {text().left(countdown), text().mid(countdown + 1)};
    }
    // The scale one line is drawn at in `width`: 1 when it fits, down to 0.75.
    double fittedScale(double width, const QString& line) const
    {
        const double room = width - 2 * horizontalPadding;
        const double natural = QFontMetricsF(titleFont()).horizontalAdvance(line);
        if (natural <= room || natural <= 0)
            return 1;
        // A font does not narrow in step with its size (its glyphs snap to whole steps): the estimate
        // is checked against the smaller font and taken down until the line fits.
        double scale = std::max(checkNowSmallestScale, room / natural);
        while (scale > checkNowSmallestScale && QFontMetricsF(titleFont(scale)).horizontalAdvance(line) > room)
            scale = std::max(checkNowSmallestScale, scale - 0.01);
        return scale;
    }
    static int height(const QFontMetricsF& metrics)
    {
        const double least = UI::StyledButton::metrics(ControlSize::small).minimumHeight;
        return static_cast<int>(std::ceil(std::max(least, metrics.height() + 8)));
    }

    static constexpr double horizontalPadding = 12;
};

// A button drawn by its children only (the plain style); the children let the clicks through.
class PanelPlainButton final : public QAbstractButton {
public:
    explicit PanelPlainButton(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // As wide as the panel gives and as tall as its content needs there: a button's own policy
        // would hold it at its one-line width and height, its text running out below at large sizes.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    // The height comes from the width it gets; the text's height at its narrowest is no minimum.
    QSize minimumSizeHint() const override { return layout() ? QSize(layout()->minimumSize().width(), 0) : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

protected:
    void paintEvent(QPaintEvent*) override {}
};

// Holds a widget whose height follows its width, without the height it would need at its narrowest
// as a minimum (the day card, the gate and the setup prompt ask for that, and at large text it leaves
// a gap under them or makes the panel far taller than what it shows).
class PanelWidthBox final : public QWidget {
public:
    PanelWidthBox(QWidget* content, QWidget* parent) : QWidget(parent)
    {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(content);
    }
    QSize minimumSizeHint() const override { return {layout()->minimumSize().width(), 0}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
};

// A title button is never wider than the panel: at the largest text sizes it gives up its padding
// before its title runs past the panel's edge.
std::function<int()> panelButtonLeast(QWidget* button)
{
    const QPointer<QWidget> held(button);
    return [held] { return held ? std::min(held->sizeHint().width(), panelRowWidth(held)) : 0; };
}

void passClicks(QWidget* widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

MenuBarState menuBarState(const std::optional<MacGate>& gate, const std::optional<OnboardingStep>& onboardingStep)
{
    if (gate)
        return MenuBarState::gate;
    if (onboardingStep)
        return MenuBarState::setup;
    return MenuBarState::normal;
}

QString menuBarCheckNowTitle(bool isRunning, std::optional<Platform::Date> runAvailableAt, Platform::Date now)
{
    if (isRunning)
        return QStringLiteral("Running\u2026");
    return countdownLabel(QStringLiteral("Check now"), runAvailableAt, now);
}

bool isAttentionStatusLine(const QString& line)
{
    return line == needsAttentionStatusLine;
}

QStringList menuBarMoreItems(MenuBarState state)
{
    if (state == MenuBarState::normal)
        return {panelSettingsItem, QString(), panelQuitItem};
    return {panelQuitItem};
}

QString menuBarWindowFor(AppModel& model, MenuBarAction action, const QUuid& taskID)
{
    switch (action) {
    case MenuBarAction::openHalvorn:
    case MenuBarAction::continueSetup:
        return model.windowToOpen();
    case MenuBarAction::taskRow:
        return model.routeToTask(taskID);
    case MenuBarAction::reviewRow:
        return model.routeToReview();
    case MenuBarAction::attentionLink:
        return model.routeToSettings();
    case MenuBarAction::settingsItem:
        model.setRequestedSidebarItem(SidebarItem::settings);
        return WindowID::main;
    }
    return {};
}

MenuBarContent::MenuBarContent(AppModel& model, MenuBarHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
    , m_hooks(std::move(hooks))
{
    const QPointer<AppModel> weak(&model);
    exposeWindowsAndMenus();
    Environment::set(this, UI::rewardEffects, true);
    std::function<bool()> soundOn = [weak] { return weak ? weak->soundOn() : true; };
    Environment::set<std::shared_ptr<UI::RewardFeedback>>(
        this, UI::rewardFeedback,
        m_hooks.soundPlayer ? std::make_shared<UI::SystemFeedback>(std::move(soundOn), m_hooks.soundPlayer)
                            : std::make_shared<UI::SystemFeedback>(std::move(soundOn)));
    Environment::set(this, UI::modelContext, QPointer<Platform::Store::Context>(&model.container()->mainContext()));
    Environment::set(this, UI::halvornAnalytics, model.analytics());
    Environment::set<std::function<void(std::shared_ptr<PendingAction>)>>(
        this, UI::onPendingCreated, [weak](std::shared_ptr<PendingAction> action) {
            if (weak && action)
                weak->rememberOwnPendingAction(*action);
        });

    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(0);
    // The rows are as tall as they are at the panel's width while the screen has room, and scroll
    // when it has less.
    m_scroll = new GrowingScrollArea(this);
    column->addWidget(m_scroll, 1);
    auto* footer = new QWidget(this);
    m_footerSlot = new QVBoxLayout(footer);
    m_footerSlot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(footer);

    m_ticker = new MinuteTicker(this);
    connect(m_ticker, &MinuteTicker::minuteStarted, this, [this] { refresh(); });
    for (const auto signal : {&AppModel::isRunningChanged, &AppModel::lastRunStartedAtChanged, &AppModel::onboardingStepChanged,
                              &AppModel::mailDownloadChanged, &AppModel::versionVerdictChanged, &AppModel::showsUpdateAvailableChanged,
                              &AppModel::updatePhaseChanged, &AppModel::installBlockChanged, &AppModel::soundOnChanged})
        connect(&model, signal, this, [this] { scheduleRefresh(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
        // Hidden, it follows nothing, but the tray measures it before it shows: its width follows the
        // text size at once, so that the panel is placed for the size it shows at.
        fitWidth();
        scheduleRefresh();
    });
    UI::rewardLayer(this);

    // Built once now so that the panel has its size before it first shows; it follows nothing until
    // then, and what it read now serves the first show if the store has not changed by then.
    follow(true);
    refresh();
    follow(false);
}

MenuBarContent::~MenuBarContent() = default;

QMenu* MenuBarContent::moreMenu() const
{
    return m_more ? m_more->menu() : nullptr;
}

int MenuBarContent::widthForTextSize() const
{
    const TypeSize size = Environment::value(this, typeSize);
    if (size < TypeSize::accessibility1)
        return panelWidth;
    // As much wider as the text is larger, so that a task's title keeps the lines it has at the
    // default size; never wider than the screen.
    int width = static_cast<int>(std::lround(panelWidth * scaleFactor(size)));
    if (const QScreen* shownOn = screen(); shownOn && !shownOn->availableGeometry().isEmpty())
        width = std::min(width, shownOn->availableGeometry().width() - 2 * shadowMargin());
    return std::max<int>(panelWidth, width);
}

QRect MenuBarContent::bodyRect() const
{
    return contentsRect();
}

void MenuBarContent::decideShadow()
{
    if (!isWindow() || !windowFlags().testFlag(Qt::FramelessWindowHint)) {
        setShadowed(false);
        return;
    }
    setShadowed(m_hooks.compositing ? m_hooks.compositing() : Platform::Desktop::compositingManagerRunning());
}

void MenuBarContent::setVisible(bool visible)
{
    // Decided again as the window shows, for the desktop of the moment: a compositor may have come or
    // gone since it was made a window.
    if (visible)
        decideShadow();
    QWidget::setVisible(visible);
}

void MenuBarContent::setShadowed(bool shadowed)
{
    if (shadowed == m_shadowed)
        return;
    m_shadowed = shadowed;
    // A window takes its transparency with its visual when it is made: one made before is made again
    // as it shows.
    if (testAttribute(Qt::WA_WState_Created) && isWindow() && !isVisible())
        destroy();
    setAttribute(Qt::WA_TranslucentBackground, shadowed);
    // The shadow's room is outside the body, which the rows and the window's placement keep to.
    const int margin = shadowMargin();
    setContentsMargins(margin, margin, margin, margin);
    setFixedWidth(widthForTextSize() + 2 * margin);
}

QSize MenuBarContent::sizeHint() const
{
    const int width = widthForTextSize() + 2 * shadowMargin();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
    return {width, height};
}

void MenuBarContent::follow(bool on)
{
    if (on == m_following || !m_model)
        return;
    m_following = on;
    if (!on) {
        m_ticker->stop();
        for (LiveQueryBase* query : std::initializer_list<LiveQueryBase*>{m_tasks.get(), m_questions.get(), m_statuses.get()})
            query->setFollowing(false);
        if (m_todayCard)
            m_todayCard->setFollowing(false);
        return;
    }
    m_ticker->start();
    if (m_todayCard) {
        // The present first, so that a new minute and a store change meanwhile draw the card once.
        m_todayCard->setNow(UI::timelineNow(this));
        m_todayCard->setFollowing(true);
    }
    if (m_tasks) {
        // The queries kept what they read when the panel hid; they read again only if the store changed.
        for (LiveQueryBase* query : std::initializer_list<LiveQueryBase*>{m_tasks.get(), m_questions.get(), m_statuses.get()})
            query->setFollowing(true);
        return;
    }
    Platform::Store::Context* context = &m_model->container()->mainContext();
    using Platform::Store::SortDescriptor;
    m_tasks = std::make_unique<LiveQuery<TaskItem>>(context);
    m_questions = std::make_unique<LiveQuery<TaskQuestion>>(context);
    m_statuses = std::make_unique<LiveQuery<MacStatus>>(
        context, Platform::Store::FetchRequest{{}, {SortDescriptor(MacStatus::Key::updatedAt, Platform::Store::SortOrder::descending)}, {}});
    for (LiveQueryBase* query : std::initializer_list<LiveQueryBase*>{m_tasks.get(), m_questions.get(), m_statuses.get()})
        connect(query, &LiveQueryBase::resultsChanged, this, [this] { scheduleRefresh(); });
}

void MenuBarContent::scheduleRefresh()
{
    if (!m_following || m_refreshPending)
        return;
    // One save may change all three queries; they are read once after it.
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, [this] {
        // A refresh since (the one a show makes) has read what this one was for.
        if (!m_refreshPending)
            return;
        m_refreshPending = false;
        if (m_following)
            refresh();
    }, Qt::QueuedConnection);
}

void MenuBarContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    follow(true);
    refresh();
    if (m_todayCard)
        m_todayCard->setShowing(isShowing());
}

void MenuBarContent::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    follow(false);
}

bool MenuBarContent::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Made a frameless window (under a tray) or put back inside another: its look is known before it
    // is first placed and sized, so that the placement counts the shadow's room.
    if (event->type() == QEvent::ParentChange)
        decideShadow();
    // Rows come and go between refreshes: a panel of its own follows what it holds.
    if (event->type() == QEvent::LayoutRequest)
        fitPanelWindow(this);
    // The window's activation reaches the widgets inside it as these two, not as an activation change.
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) && m_todayCard)
        m_todayCard->setShowing(isShowing());
    return handled;
}

void MenuBarContent::mousePressEvent(QMouseEvent* event)
{
    // The shadow is not the panel: a click on it is a click beside the panel, which closes it.
    if (m_shadowed && !bodyRect().contains(event->position().toPoint())) {
        event->accept();
        window()->hide();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MenuBarContent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_shadowed) {
        // A soft shadow fading out from under the body, a little lower than it as if lit from above;
        // then the rounded body with its edge, which keeps it apart from a window of its colour.
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = Environment::value(this, colorScheme) == ColorScheme::dark;
        const double strongest = dark ? 0.55 : 0.28;
        const QRectF body = QRectF(bodyRect());
        const QPointF drop(0, 3);
        // Nested fills, each as wide again as the last: the sum at a distance d from the body is
        // strongest * (1 - d / size)^2.
        for (int ring = shadowSize; ring >= 1; --ring) {
            const double outer = 1.0 - double(ring - 1) / shadowSize;
            const double inner = 1.0 - double(ring) / shadowSize;
            QColor shade(0, 0, 0);
            shade.setAlphaF(float(strongest * (outer * outer - inner * inner)));
            const QRectF spread = body.adjusted(-ring, -ring, ring, ring).translated(drop);
            painter.fillPath(UI::roundedRect(spread, cornerRadius + ring), shade);
        }
        const QPainterPath outline = UI::roundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillPath(UI::roundedRect(body, cornerRadius), UI::Palette::windowBackground().resolved(this));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(systemColor(SystemColor::separator).resolved(this), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
        return;
    }
    painter.fillRect(rect(), UI::Palette::windowBackground().resolved(this));
    // A frameless panel over a window of the same colour would have no border: it draws its own edge.
    if (isWindow()) {
        painter.setPen(QPen(systemColor(SystemColor::separator).resolved(this), 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

bool MenuBarContent::isShowing() const
{
    // Under a tray icon the panel is a popup, which takes the input without becoming the active window.
    return isVisible() && (window()->isActiveWindow() || QApplication::activePopupWidget() == window());
}

void MenuBarContent::refresh()
{
    m_refreshPending = false;
    if (!m_model || !m_following)
        return;
    fitWidth();
    std::optional<MacGate> gate = m_model->gate();
    const MenuBarState state = menuBarState(gate, m_model->onboardingStep());
    if (m_built != state || (state == MenuBarState::gate && gate != m_gate)) {
        m_gate = gate;
        build(state);
    }
    if (state == MenuBarState::normal)
        refreshNormal();
    if (state == MenuBarState::gate)
        if (m_gateScreen)
            m_gateScreen->setInstallingRequiredUpdate(m_hooks.isInstallingRequiredUpdate && m_hooks.isInstallingRequiredUpdate());
    refreshLines();
    fitPanelWindow(this);
}

void MenuBarContent::fitWidth()
{
    if (const int width = widthForTextSize() + 2 * shadowMargin(); width != this->width() || minimumWidth() != width)
        setFixedWidth(width);
}

void MenuBarContent::build(MenuBarState state)
{
    m_state = state;
    m_built = state;
    // The old card goes at the next turn; until then it reads nothing.
    if (m_todayCard)
        m_todayCard->setFollowing(false);
    // Built anew from a click inside them: the old rows and actions go at the next turn.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    if (m_footer) {
        m_footerSlot->removeWidget(m_footer);
        m_footer->hide();
        m_footer->deleteLater();
        m_footer = nullptr;
    }
    m_more = nullptr;
    m_open = nullptr;
    m_checkNow = nullptr;
    m_statusRow = nullptr;
    m_statusSlot = nullptr;
    m_dayCard = nullptr;
    m_attention = nullptr;
    m_hasLine = false;
    m_line.clear();
    m_updateLine = nullptr;
    m_moveLine = nullptr;
    m_noticeSlot = nullptr;
    m_notice = nullptr;
    m_noticeProgress.reset();
    m_todayCard = nullptr;
    m_reviewCard = nullptr;
    m_reviewRow = nullptr;
    m_reviewCount = 0;
    m_undoHost = nullptr;
    m_gateScreen = nullptr;
    m_lastDone.set(nullptr);

    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    switch (state) {
    case MenuBarState::gate:
        buildGate(column);
        break;
    case MenuBarState::setup:
        buildSetup(column);
        break;
    case MenuBarState::normal:
        buildNormal(column);
        break;
    }
    static_cast<GrowingScrollArea*>(m_scroll)->setContent(m_body);
    m_body->show();
    // The actions keep the rows' spacing from them.
    static_cast<QBoxLayout*>(layout())->setSpacing(column->spacing());
    if (m_footer) {
        m_footerSlot->addWidget(m_footer);
        m_footer->show();
    }
}

QWidget* MenuBarContent::makeHeader()
{
    return new PanelHeader(m_body);
}

QToolButton* MenuBarContent::makeMore(bool withSettings)
{
    auto* button = new PanelMoreButton(m_body);
    auto* menu = new QMenu(button);
    UI::lookLikeAPopup(menu, button);
    if (withSettings) {
        connect(menu->addAction(panelSettingsItem), &QAction::triggered, this, [this] { openFor(MenuBarAction::settingsItem); });
        menu->addSeparator();
    }
    connect(menu->addAction(panelQuitItem), &QAction::triggered, this, [this] { quit(); });
    // A menu is a window of its own: it is set in the interface's type at the panel's text size as it
    // opens, not in the desktop's default font.
    connect(menu, &QMenu::aboutToShow, menu, [menu, this] { menu->setFont(Platform::View::font(this, TextStyle::body)); });
    button->setMenu(menu);
    m_more = button;
    return button;
}

void MenuBarContent::buildGate(QVBoxLayout* column)
{
    column->setSpacing(12);
    column->addWidget(makeHeader());
    const bool installing = m_hooks.isInstallingRequiredUpdate && m_hooks.isInstallingRequiredUpdate();
    m_gateScreen = new GateScreen(m_gate.value_or(MacGate::updateRequired()), installing, m_body);
    column->addWidget(new PanelWidthBox(m_gateScreen, m_body));
    auto* row = new UI::WrapRow(m_body);
    row->setWidgets({}, {makeMore(false)});
    m_footer = row;
}

void MenuBarContent::buildSetup(QVBoxLayout* column)
{
    column->setSpacing(12);
    column->addWidget(makeHeader());
    const QPointer<AppModel> weak(m_model);
    m_updateLine = new UpdateAvailableLine([weak] {
        if (weak)
            weak->dismissUpdate();
    }, m_body);
    UI::addCollapsing(column, m_updateLine);
    m_moveLine = new MoveToApplicationsLine(m_hooks.revealApplication, m_body);
    UI::addCollapsing(column, m_moveLine);
    auto* prompt = new TextView(QStringLiteral("Finish setting up Halvorn to start finding your tasks."), TextStyle::subheadline, m_body);
    prompt->setLineLimit(std::nullopt);
    column->addWidget(new PanelWidthBox(prompt, m_body));
    auto* row = new UI::WrapRow(m_body);
    auto* button = new UI::PrimaryButton(QStringLiteral("Continue setup"), row);
    identify(button, panelId(UI::AXID::menuOpenButton), button->text());
    Environment::set(button, controlSize, ControlSize::small);
    connect(button, &QAbstractButton::clicked, this, [this] { openFor(MenuBarAction::continueSetup); });
    m_open = button;
    row->setItems({{button, panelButtonLeast(button)}}, {{makeMore(false)}});
    m_footer = row;
}

void MenuBarContent::buildNormal(QVBoxLayout* column)
{
    column->setSpacing(10);
    m_statusRow = new QWidget(m_body);
    m_statusSlot = new QVBoxLayout(m_statusRow);
    m_statusSlot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_statusRow);

    const QPointer<AppModel> weak(m_model);
    m_updateLine = new UpdateAvailableLine([weak] {
        if (weak)
            weak->dismissUpdate();
    }, m_body);
    UI::addCollapsing(column, m_updateLine);
    m_moveLine = new MoveToApplicationsLine(m_hooks.revealApplication, m_body);
    UI::addCollapsing(column, m_moveLine);

    auto* noticeHolder = new QWidget(m_body);
    m_noticeSlot = new QVBoxLayout(noticeHolder);
    m_noticeSlot->setContentsMargins(0, 0, 0, 0);
    UI::addCollapsing(column, noticeHolder);

    m_todayCard = new UI::TodayTasksCard(UI::timelineNow(this), m_lastDone.binding(), std::nullopt, panelId(UI::AXID::menuTaskTick),
                                         panelId(UI::AXID::menuTaskRow), isShowing(),
                                         [this](const QUuid& id) { openFor(MenuBarAction::taskRow, id); }, m_body);
    column->addWidget(m_todayCard);

    auto* reviewCard = new UI::Card(10, m_body);
    m_reviewCard = reviewCard;
    auto* reviewButton = new PanelPlainButton(m_reviewCard);
    identify(reviewButton, panelId(UI::AXID::menuReviewRow));
    auto* reviewRow = new QHBoxLayout(reviewButton);
    reviewRow->setContentsMargins(0, 0, 0, 0);
    reviewRow->setSpacing(6);
    auto* count = new TextView(QString(), TextStyle::body, reviewButton);
    count->setTextStyle(TextStyle::body, QFont::Bold);
    count->setColor(UI::Palette::suggestion());
    count->setObjectName(QStringLiteral("count"));
    passClicks(count);
    reviewRow->addWidget(count);
    auto* label = new TextView(QStringLiteral("to review"), TextStyle::body, reviewButton);
    passClicks(label);
    reviewRow->addWidget(label);
    reviewRow->addStretch(1);
    // Points onward: turned round in a right-to-left layout.
    auto* chevron = new UI::ScaledSymbol(QStringLiteral("chevron.right"), 12, TextStyle::body, systemColor(SystemColor::tertiaryLabel),
                                         reviewButton);
    passClicks(chevron);
    reviewRow->addWidget(chevron);
    connect(reviewButton, &QAbstractButton::clicked, this, [this] { openFor(MenuBarAction::reviewRow); });
    reviewCard->contentLayout()->addWidget(reviewButton);
    m_reviewRow = reviewButton;
    m_reviewCard->hide();
    column->addWidget(m_reviewCard);

    // Open Halvorn, Check now and More on one line; at the accessibility sizes Check now goes under
    // Open Halvorn rather than squeezing it.
    auto* actions = new QWidget;
    Environment::set(actions, controlSize, ControlSize::small);
    auto* actionsBox = new QVBoxLayout(actions);
    actionsBox->setContentsMargins(0, 2, 0, 0);
    auto* row = new UI::WrapRow(actions);
    row->setSpacing(6);
    actionsBox->addWidget(row);
    auto* open = new UI::PrimaryButton(QStringLiteral("Open Halvorn"), row);
    identify(open, panelId(UI::AXID::menuOpenButton), open->text());
    connect(open, &QAbstractButton::clicked, this, [this] { openFor(MenuBarAction::openHalvorn); });
    m_open = open;
    auto* checkNow = new PanelCheckNowButton(row);
    connect(checkNow, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->runEngineNow();
    });
    m_checkNow = checkNow;
    const QPointer<PanelCheckNowButton> shrinking(checkNow);
    row->setItems({{open, panelButtonLeast(open)}, {checkNow, [shrinking] { return shrinking ? std::min(shrinking->leastWidth(), panelRowWidth(shrinking)) : 0; }}},
                  {{makeMore(true)}});
    m_undoHost = new UI::UndoPillHost(actions, m_lastDone, false, panelId(UI::AXID::menuUndoButton),
                                      UI::UndoPillHost::Placement::popover, m_body);
    m_undoHost->setTickArea(m_todayCard);
    m_footer = m_undoHost;
}

void MenuBarContent::refreshLines()
{
    if (!m_model)
        return;
    if (auto* line = static_cast<UpdateAvailableLine*>(m_updateLine))
        line->setState(m_model->showsUpdateAvailable(), m_model->versionVerdict());
    if (auto* line = static_cast<MoveToApplicationsLine*>(m_moveLine))
        line->setOutsideApplications(m_hooks.isOutsideApplications && m_hooks.isOutsideApplications());
}

void MenuBarContent::refreshNormal()
{
    ++m_refreshes;
    const Platform::Date now = UI::timelineNow(this);
    const std::vector<std::shared_ptr<TaskItem>> tasks = m_tasks->results();
    const DayNumbers numbers = DayNumbers::compute(tasks, now, CalendarDay::userTimeZone());
    const int reviewCount =
        static_cast<int>(UI::ReviewQueue::sharedCount(m_model->container()->mainContext(), m_questions->results(), tasks, now));
    const auto statuses = m_statuses->results();
    const std::shared_ptr<MacStatus> status = statuses.empty() ? nullptr : statuses.front();

    // The status row: the day card with the line, or the card and the link for the attention line.
    const QString line = menuBarStatusLine(m_model->problem(), m_model->isRunning(), status.get(), now,
                                           CalendarDay::userTimeZone(), QLocale());
    // At the accessibility text sizes the line goes under the card: beside it, neither has room for a word.
    const bool stacked = Environment::value(this, typeSize) >= TypeSize::accessibility1;
    if (!m_hasLine || line != m_line || stacked != m_stackedLine) {
        m_hasLine = true;
        m_line = line;
        m_stackedLine = stacked;
        while (QLayoutItem* item = m_statusSlot->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        auto* row = new QWidget(m_statusRow);
        QBoxLayout* box = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(row)) : new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        m_attention = nullptr;
        if (isAttentionStatusLine(line)) {
            m_dayCard = new UI::DayCardView(numbers, UI::DayCard::Style::compact, std::nullopt);
            if (stacked)
                box->addWidget(new PanelWidthBox(m_dayCard, row));
            else
                box->addWidget(m_dayCard, 1, Qt::AlignTop);
            auto* link = new PanelPlainButton(row);
            identify(link, panelId(UI::AXID::menuAttentionButton), line);
            auto* linkBox = new QVBoxLayout(link);
            linkBox->setContentsMargins(0, 0, 0, 0);
            auto* text = new TextView(line, TextStyle::caption, link);
            text->setColor(UI::Palette::accent());
            text->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
            text->setLineLimit(std::nullopt);
            passClicks(text);
            linkBox->addWidget(text);
            if (stacked) {
                text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
            } else {
                link->setMaximumWidth(120);
            }
            link->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            connect(link, &QAbstractButton::clicked, this, [this] { openFor(MenuBarAction::attentionLink); });
            m_attention = link;
            // Under the card the link takes the full width, so that its height is that of its lines there.
            if (stacked)
                box->addWidget(link);
            else
                box->addWidget(link, 0, Qt::AlignTop | Qt::AlignTrailing);
        } else if (stacked) {
            m_dayCard = new UI::DayCardView(numbers, UI::DayCard::Style::compact, std::nullopt);
            box->addWidget(new PanelWidthBox(m_dayCard, row));
            auto* text = new TextView(line, TextStyle::caption, row);
            text->setColor(systemColor(SystemColor::secondaryLabel));
            text->setLineLimit(std::nullopt);
            box->addWidget(text);
        } else {
            m_dayCard = new UI::DayCardView(numbers, UI::DayCard::Style::compact, line, row);
            box->addWidget(m_dayCard, 1);
        }
        m_statusSlot->addWidget(row);
    } else if (m_dayCard) {
        m_dayCard->setNumbers(numbers);
    }

    const std::optional<MailDownloadProgress> progress = mailDownloadToShow(*m_model);
    if (progress != m_noticeProgress || (progress && !m_notice)) {
        if (m_notice) {
            m_noticeSlot->removeWidget(m_notice);
            m_notice->hide();
            m_notice->deleteLater();
            m_notice = nullptr;
        }
        m_noticeProgress = progress;
        if (progress) {
            m_notice = new MailDownloadNotice(*progress, m_noticeSlot->parentWidget());
            m_noticeSlot->addWidget(m_notice);
        }
        m_noticeSlot->parentWidget()->updateGeometry();
    }

    m_todayCard->setNow(now);

    m_reviewCount = reviewCount;
    if (auto* count = m_reviewRow->findChild<TextView*>(QStringLiteral("count")))
        count->setText(QString::number(reviewCount));
    m_reviewRow->setAccessibleName(QString::number(reviewCount) + QStringLiteral(" to review"));
    m_reviewCard->setVisible(reviewCount >= 1);

    auto* checkNow = static_cast<PanelCheckNowButton*>(m_checkNow);
    const std::optional<Platform::Date> availableAt = m_model->runAvailableAt();
    checkNow->setTitle(menuBarCheckNowTitle(m_model->isRunning(), availableAt, m_model->clock().now()));
    checkNow->setToolTip(m_model->runNowHint());
    checkNow->setEnabled(!m_model->isRunning() && !availableAt);
}

void MenuBarContent::openFor(MenuBarAction action, const QUuid& taskID)
{
    if (!m_model)
        return;
    const QString id = menuBarWindowFor(*m_model, action, taskID);
    if (id.isEmpty())
        return;
    if (m_hooks.registry) {
        m_hooks.registry->open(id);
        if (QWidget* window = Platform::Desktop::findWindow(id, false))
            window->activateWindow();
    }
    bringWindowToFront(id, this);
    window()->hide();
}

void MenuBarContent::quit()
{
    window()->hide();
    if (m_hooks.lifeCycle)
        m_hooks.lifeCycle->requestQuit();
}

} // namespace Halvorn
