/*
 * Builds the pages of the setup window, one for each step and one for the end, on a common base
 * with a scrolling column above a footer of buttons. Each page fills both parts in its constructor
 * and ties its buttons to the callbacks in SetupActions; it does not choose the next page itself.
 * The base places the two parts without a layout, giving the footer its height first and the
 * column what remains. The mail page also follows the model's signals, and passes the mail health
 * and download figures through two free functions that return the text to show, or nothing when
 * there is nothing to say.
 */
#include "HalvornMacUI/setup/SetupPages.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/gate/GateScreens.h"
#include "HalvornMacUI/setup/SetupComponents.h"

#include <HalvornModel/PrivacyText.h>
#include <HalvornReaders/SourceHome.h>
#include <HalvornUI/BrandMark.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/WrapRow.h>
#include <HalvornUI/effects/RewardCenter.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/GrowingScrollArea.h>
#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <HalvornUI/components/ProgressBar.h>

#include <QProgressBar>
#include <QEvent>
#include <QVBoxLayout>

#include <array>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn {

using namespace Platform::View;

namespace {

using PlatformWords::ours;

constexpr int setupPageSpacing = 14;
constexpr int setupRowSpacing = 8;
constexpr int setupRowMinimumWidth = 120;

// Adds an empty row to the column, which owns it from then on; the caller fills it.
QHBoxLayout* setupRow(QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(setupRowSpacing);
    column->addLayout(row);
    return row;
}

// An empty action is allowed and gives a button that does nothing when clicked. The relaunch
// action, for one, stays empty when OnboardingView has neither a relaunch hook nor a life cycle to
// build it from.
QAbstractButton* setupButton(QWidget* parent, UI::StyledButton::Kind kind, const QString& title, const char* identifier,
                             std::function<void()> action)
{
    auto* button = new UI::StyledButton(kind, title, parent);
    identify(button, QString::fromLatin1(identifier), title);
    // Keeps the button at the size it asks for, so a wide row does not stretch it.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

// The returned function shares ownership of the guide opener, so a button can hold it after the
// SetupActions it came from is gone. Without an opener it does nothing.
std::function<void()> openGuide(const std::shared_ptr<GuideOpener>& guides, SettingsPane pane)
{
    return [guides, pane] {
        if (guides)
            guides->open(pane);
    };
}

// A button row that keeps its buttons whole: leading buttons at the start, trailing ones at the end of
// the same line while both fit, else on lines of their own below, still at the end. To keep the
// trailing ones beside it, a primary button's title takes a second line inside the button, as a
// button's text wraps in a row short of room; one that needs more lines than that lets them go below.
UI::WrapRow* setupButtonRow(const QList<QWidget*>& leading, const QList<QWidget*>& trailing, QWidget* parent)
{
    auto* row = new UI::WrapRow(parent);
    row->setSpacing(setupRowSpacing);
    // The page is as wide as the window; a button wider than the page runs past its end.
    row->setMinimumWidthLimit(setupRowMinimumWidth);
    std::vector<UI::WrapRow::Item> leadingItems;
    for (QWidget* widget : leading) {
        UI::WrapRow::Item item{widget};
        auto* button = qobject_cast<UI::StyledButton*>(widget);
        // Only a primary button that shares its row with trailing widgets may shrink to a two-line
        // title; without them there is nothing to make room for. The least width is given as a
        // function, not a number, so it can be worked out afresh when the title's font has
        // changed.
        if (button && button->kind() == UI::StyledButton::Kind::primary && !trailing.isEmpty())
            item.least = [button] { return button->widthForTitleLines(2); };
        leadingItems.push_back(std::move(item));
    }
    std::vector<UI::WrapRow::Item> trailingItems;
    for (QWidget* widget : trailing)
        trailingItems.push_back({widget});
    row->setItems(std::move(leadingItems), std::move(trailingItems));
    return row;
}

// The help link, which opens the guide of the page, and "Check again" at the trailing end; at large
// text sizes the button goes under the link rather than being squeezed beside it.
void addHelpRow(QVBoxLayout* column, QWidget* parent, std::function<void()> openGuide, const char* identifier,
                const SetupActions& actions)
{
    column->addWidget(setupButtonRow({new Setup::HowTo(std::move(openGuide), QString::fromLatin1(identifier), parent)},
                                     {new Setup::CheckAgain(actions.recheck, parent)}, parent));
}

// The done page's logo: the application's mark filled in the accent colour.
class SetupDoneMark final : public QWidget {
public:
    explicit SetupDoneMark(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(SetupDonePage::markSide, SetupDonePage::markSide);
        markDecorative(this);
        // The accent colour is resolved during painting, so a change of scheme needs no more than
        // a repaint.
        Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(UI::BrandMark(UI::BrandMark::Weight::regular).path(QRectF(rect())), UI::Palette::accent().resolved(this));
    }
};

} // namespace

// Gives the first primary button that is enabled and not hidden within the page, or null if there
// is none, which the caller must test for. Visibility is asked relative to the page, because
// isVisible() would be false for every button as long as the window itself is not yet on screen.
QAbstractButton* SetupPage::mainButton() const
{
    for (UI::StyledButton* button : findChildren<UI::StyledButton*>())
        if (button->kind() == UI::StyledButton::Kind::primary && button->isVisibleTo(this) && button->isEnabled())
            return button;
    return nullptr;
}

// Turns a health reading into advice for the user. No reading yet and a good reading both give no
// message, and MailStep then hides the whole row.
std::optional<QString> mailHealthMessage(std::optional<ReaderHealth> health)
{
    if (!health)
        return std::nullopt;
    switch (*health) {
    case ReaderHealth::ok:
        return std::nullopt;
    case ReaderHealth::noAccess:
        return QStringLiteral("Halvorn can't open Mail's data. Check that your user can read the Library/Mail folder it "
                              "reads from.");
    case ReaderHealth::notSetUp:
        return QStringLiteral("Halvorn can't find Mail's data yet. Set \u201C%1\u201D to the home folder, copied or mounted "
                              "here, of the computer where you use Apple Mail.")
            .arg(QString::fromLatin1(SourceHome::settingKey));
    case ReaderHealth::formatNotRecognised:
        return QStringLiteral("This version of Mail isn't supported yet. Update Halvorn.");
    case ReaderHealth::nothingFound:
        return QStringLiteral("Halvorn can't see any mail from the last 14 days yet. Leave Mail open while it downloads.");
    }
    // Reached only for a value outside the named cases, which gives no message either.
    return std::nullopt;
}

std::optional<MailDownloadLines> mailDownloadLines(std::optional<MailDownloadProgress> download)
{
    // With no recent mail there is no share to report, so nothing is returned. Callers can
    // therefore rely on recent being at least 1 in any lines they get.
    if (!download || download->recent <= 0)
        return std::nullopt;
    MailDownloadLines lines;
    lines.withBody = download->withBody;
    lines.recent = download->recent;
    // The same four-fifths boundary the model's poll keeps watching by.
    if (download->isMostlyDownloaded()) {
        lines.line = QStringLiteral("Mail has downloaded your recent email.");
    } else {
        lines.line = QStringLiteral("Mail has downloaded %1 of %2 recent emails.").arg(download->withBody).arg(download->recent);
        // This second line is set only while much is still to come. For 30 of 100 emails the page
        // shows the count and this line; for 90 of 100 it shows just the short line above, and
        // continueLine stays empty.
        lines.continueLine =
            QStringLiteral("You can continue now. Halvorn waits up to a day for each email to finish downloading.");
    }
    return lines;
}

// Makes the two parts every page has: a column inside a scroll area, and a footer for the buttons,
// which stays outside it so that the buttons do not scroll away. The page itself has no layout, so
// place() must run whenever its size or its content changes.
SetupPage::SetupPage(QWidget* parent)
    : QWidget(parent)
{
    auto* body = new QWidget(this);
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(setupPageSpacing);
    auto* scroll = new GrowingScrollArea(this);
    scroll->setContent(body);
    // Only the window paints, in its background.
    body->setAutoFillBackground(false);
    m_scroll = scroll;
    m_buttons = new QWidget(this);
    m_footer = new QVBoxLayout(m_buttons);
    m_footer->setContentsMargins(0, 0, 0, 0);
    m_footer->setSpacing(setupPageSpacing);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Text and button rows wrap, so the height depends on the width. This flag makes the layout
    // around the page ask heightForWidth() instead of relying on the size hint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName(QString::fromLatin1(SetupID::page));
}

// The height the footer needs at this width; a narrow page can put its buttons on several lines.
// An empty footer counts as 0, and the callers then leave out the gap above it too.
int SetupPage::buttonsHeight(int width) const
{
    if (m_footer->isEmpty())
        return 0;
    return m_buttons->hasHeightForWidth() ? m_buttons->heightForWidth(width) : m_buttons->sizeHint().height();
}

int SetupPage::heightForWidth(int width) const
{
    const int buttons = buttonsHeight(width);
    // The gap counts only when there are buttons: a column of 300 with buttons of 40 gives 300 +
    // 14 + 40 = 354, and without buttons 300.
    return m_scroll->heightForWidth(width) + (buttons > 0 ? setupPageSpacing + buttons : 0);
}

QSize SetupPage::sizeHint() const
{
    const int width = std::max(m_scroll->sizeHint().width(), m_buttons->sizeHint().width());
    return {width, heightForWidth(width)};
}

// Only the buttons count towards the least height. The column can shrink to nothing, because it
// scrolls.
QSize SetupPage::minimumSizeHint() const
{
    const int width = std::max(m_scroll->minimumSizeHint().width(), m_buttons->minimumSizeHint().width());
    return {width, buttonsHeight(width)};
}

bool SetupPage::event(QEvent* event)
{
    // The column or the buttons changed what they need.
    if (event->type() == QEvent::LayoutRequest) {
        // The first call tells the layout around the page that the wanted size may have changed.
        // Placing the parts here is needed as well, since a change inside a page that keeps its
        // size brings no resize event.
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void SetupPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// The buttons keep the height they need under the column, at the page's foot when the page has less
// room than both need; the column takes what is left and scrolls what does not fit in it. (A box
// layout would share too little room between the two, cutting the buttons too.)
void SetupPage::place()
{
    // In a page lower than its buttons they get the whole height, and the column below comes out
    // as 0 instead of negative.
    const int buttons = std::min(buttonsHeight(width()), height());
    const int gap = buttons > 0 ? setupPageSpacing : 0;
    // In a page 400 high with buttons of 40, 400 - 40 - 14 = 346 is left. A column that needs 500
    // gets 346 and scrolls; one that needs 200 gets 200, and the spare room lies between it and
    // the buttons.
    const int column = std::max(0, std::min(m_scroll->heightForWidth(width()), height() - buttons - gap));
    m_scroll->setGeometry(0, 0, width(), column);
    m_buttons->setGeometry(0, height() - buttons, width(), buttons);
}

void SetupPage::addTitle(const QString& text)
{
    m_title = text;
    m_column->addWidget(new Setup::Title(text, this));
}

// Adds a wrapping paragraph to the scrolling column, in the quieter label colour if secondary is
// set. The page owns the view it returns.
TextView* SetupPage::addText(const QString& text, bool secondary)
{
    auto* view = new TextView(text, TextStyle::body, this);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (secondary)
        view->setColor(systemColor(SystemColor::secondaryLabel));
    m_column->addWidget(view);
    return view;
}

// Pairs symbols with the paragraphs of the privacy statement by position, so a change in the order
// of the paragraphs needs the same change here. The shorter list sets the number of pairs: with
// three paragraphs the fourth symbol is left out.
std::vector<std::pair<QString, QString>> PrivacyStep::points()
{
    static const std::array<QString, 4> symbols{QStringLiteral("eye"), QStringLiteral("arrow.left.arrow.right"),
                                                QStringLiteral("icloud"), QStringLiteral("chart.bar")};
    std::vector<std::pair<QString, QString>> pairs;
    for (std::size_t i = 0; i < symbols.size() && i < PrivacyStatement::paragraphs().size(); ++i)
        pairs.emplace_back(symbols[i], PrivacyStatement::paragraphs()[i]);
    return pairs;
}

PrivacyStep::PrivacyStep(const SetupActions& actions, QWidget* parent)
    : SetupPage(parent)
{
    addTitle(QStringLiteral("What Halvorn reads, and where it goes"));
    for (const auto& [icon, text] : points())
        column()->addWidget(new Setup::Point(icon, text, this));
    QHBoxLayout* row = setupRow(footer());
    // The stretch takes the spare width and so pushes the button to the trailing end.
    row->addStretch(1);
    row->addWidget(setupButton(this, UI::StyledButton::Kind::primary, QStringLiteral("I understand"),
                               SetupID::understandButton, actions.acknowledgePrivacy));
}

FullDiskAccessStep::FullDiskAccessStep(const SetupActions& actions, QWidget* parent)
    : SetupPage(parent)
{
    addTitle(QStringLiteral("Let Halvorn read Messages and Mail"));
    // Nothing here grants access to a disk: Halvorn reads the files of a home folder its user can read,
    // this user's own or the copy or mount of another computer's home that the setting names, and reads
    // the setting when it starts.
    // The setting's name is left to the guide: at the largest text sizes it is wider than the page.
    addText(QStringLiteral("Halvorn reads Messages and Mail from the Library folder of a home folder: yours, or a copy or a "
                           "mount of the home of the %1 they come from, named by a setting. Your user needs to be able "
                           "to read them.")
                .arg(ours(PlatformWords::computer)));
    // One string serves the instruction and the button it speaks of, so the two always read the
    // same.
    const QString openGuideTitle = QStringLiteral("Open ") + ours(PlatformWords::settingsApp);
    column()->addWidget(new Setup::Numbered(1, QStringLiteral("Click %1.").arg(openGuideTitle), this));
    column()->addWidget(new Setup::Numbered(
        2, QStringLiteral("See where Halvorn looks and what it found there. If the files are in another home folder, name "
                          "it with the setting the guide names."),
        this));
    column()->addWidget(new Setup::ToggleMock(this));
    column()->addWidget(
        new Setup::Numbered(3, QStringLiteral("Click Relaunch. Halvorn reads the setting when it starts."), this));
    // Both buttons are leading ones. With no trailing widget in the row, setupButtonRow() sets no
    // two-line width for the primary button.
    footer()->addWidget(setupButtonRow(
        {setupButton(this, UI::StyledButton::Kind::primary, openGuideTitle, SetupID::openSettingsButton,
                     openGuide(actions.guides, SettingsPane::fileAccess)),
         setupButton(this, UI::StyledButton::Kind::secondary, QStringLiteral("Relaunch"), SetupID::relaunchButton,
                     actions.relaunch)},
        {}, this));
    // The help link opens the same guide as the primary button above it.
    addHelpRow(footer(), this, openGuide(actions.guides, SettingsPane::fileAccess), UI::AXID::onboardingHowToFullDiskAccess,
               actions);
}

// All widgets are made once here, with empty texts; refreshHealth() and refreshDownload() then
// fill, show or hide them. The health row and the download block are separate because each follows
// its own signal of the model.
MailStep::MailStep(AppModel& model, const SetupActions& actions, QWidget* parent)
    : SetupPage(parent)
    , m_model(&model)
{
    addTitle(QStringLiteral("Set up Apple Mail"));
    addText(QStringLiteral("Add your email account in Apple Mail and leave Mail running. Halvorn reads the mail that Mail "
                           "downloads to this %1.")
                .arg(ours(PlatformWords::computer)));

    m_health = new QWidget(this);
    auto* healthRow = new QHBoxLayout(m_health);
    healthRow->setContentsMargins(0, 0, 0, 0);
    healthRow->setSpacing(6);
    auto* info = new UI::ScaledSymbol(QStringLiteral("info.circle"), 14, TextStyle::body,
                                      systemColor(SystemColor::secondaryLabel), m_health);
    markDecorative(info);
    healthRow->addWidget(info, 0, Qt::AlignTop);
    m_healthText = new TextView(QString(), TextStyle::body, m_health);
    m_healthText->setColor(systemColor(SystemColor::secondaryLabel));
    m_healthText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    identify(m_healthText, QString::fromLatin1(SetupID::mailHealth));
    healthRow->addWidget(m_healthText, 1);
    column()->addWidget(m_health);

    m_block = new QWidget(this);
    auto* block = new QVBoxLayout(m_block);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    m_bar = new UI::ProgressBar(m_block);
    identify(m_bar, QString::fromLatin1(SetupID::mailProgress));
    block->addWidget(m_bar);
    m_line = new TextView(QString(), TextStyle::body, m_block);
    block->addWidget(m_line);
    m_continue = new TextView(QString(), TextStyle::body, m_block);
    m_continue->setColor(systemColor(SystemColor::secondaryLabel));
    block->addWidget(m_continue);
    column()->addWidget(m_block);

    // The help link here opens the mail program instead of a guide. The lambda copies the pointer
    // to the opener, since actions is a reference that need not outlive the constructor.
    addHelpRow(footer(), this,
               [guides = actions.guides] {
                   if (guides)
                       guides->openMailProgram();
               },
               UI::AXID::onboardingHowToMail, actions);

    connect(&model, &AppModel::onboardingMailHealthChanged, this, [this] { refreshHealth(); });
    connect(&model, &AppModel::mailDownloadChanged, this, [this] { refreshDownload(); });
    // The connections above report later changes only, so both parts are also filled once from
    // what the model already knows.
    refreshHealth();
    refreshDownload();
}

// Shows or hides the whole row, so the info symbol does not stand there without a text. Without a
// model there is no message.
void MailStep::refreshHealth()
{
    const std::optional<QString> message = m_model ? mailHealthMessage(m_model->onboardingMailHealth()) : std::nullopt;
    m_healthText->setText(message.value_or(QString()));
    m_health->setVisible(message.has_value());
}

void MailStep::refreshDownload()
{
    const std::optional<MailDownloadLines> lines = m_model ? mailDownloadLines(m_model->mailDownload()) : std::nullopt;
    // With no lines to show, the block is hidden and its old contents are left alone; the next
    // lines that arrive overwrite them.
    m_block->setVisible(lines.has_value());
    if (!lines)
        return;
    // The upper end is at least 1 here, because mailDownloadLines() gives nothing for a smaller
    // total. A range from 0 to 0 would leave the bar with no share to show.
    m_bar->setRange(0, lines->recent);
    // Capped at the total, so that counts which do not match, such as 12 of 10, show a full bar.
    m_bar->setValue(std::min(lines->withBody, lines->recent));
    m_line->setText(lines->line);
    m_continue->setText(lines->continueLine.value_or(QString()));
    // Hidden when there is no such line, so that an empty text takes no room in the block.
    m_continue->setVisible(lines->continueLine.has_value());
}

ContactsAndCalendarStep::ContactsAndCalendarStep(const SetupActions& actions, QWidget* parent)
    : SetupPage(parent)
{
    addTitle(QStringLiteral("Allow Contacts and Calendar"));
    addText(QStringLiteral("Contacts lets Halvorn show who a message is from. Calendar lets it plan your day around your "
                           "events."));
    addText(QStringLiteral("Names and busy times are sent with the other text to the AI model, as step 1 explains. %1.")
                .arg(ours(PlatformWords::permissionPrompt, true)),
            true);
    // Here the answer is whether Halvorn may read two folders of its own: Allow makes them, so the
    // step and Settings agree, and the user needs to know what goes into them.
    addText(QStringLiteral("Allow makes the two folders Halvorn reads. Put your contacts there as vCard files (.vcf) and "
                           "your calendars as iCalendar files (.ics); Settings \u203A Connections shows where they are."),
            true);
    // This page has no help link, so "Check again" shares the row with the main button, whose
    // title may take two lines to keep them side by side.
    footer()->addWidget(setupButtonRow(
        {setupButton(this, UI::StyledButton::Kind::primary, QStringLiteral("Allow Contacts and Calendar"),
                     SetupID::allowButton, actions.requestContactsAndCalendar)},
        {new Setup::CheckAgain(actions.recheck, this)}, this));
}

ICloudStep::ICloudStep(const AppModel& model, const SetupActions& actions, QWidget* parent)
    : SetupPage(parent)
{
    addTitle(ours(PlatformWords::cloudSignIn));
    // The four words go in with a single arg() call, which replaces all markers in one pass, so a
    // percent sign inside one of the words cannot be taken for a marker.
    addText(QStringLiteral("Halvorn keeps your tasks in your own %1, so they reach your %2. %3 in %4.")
                .arg(ours(PlatformWords::cloud), ours(PlatformWords::phone), ours(PlatformWords::cloudSignIn),
                     ours(PlatformWords::settingsApp)));
    auto* phone = new PhoneAppLine(model.appStoreURL(), this);
    identify(phone, QString::fromLatin1(UI::AXID::onboardingIPhoneLine));
    // The label takes its colour from its palette, which holds a fixed colour, so the colour has
    // to be resolved for one scheme and set again for the next. Changing a copy of the present
    // palette keeps its other colours.
    const auto tintLine = [phone](ColorScheme scheme) {
        QPalette palette = phone->label()->palette();
        palette.setColor(QPalette::WindowText, systemColor(SystemColor::secondaryLabel).resolved(scheme));
        phone->label()->setPalette(palette);
    };
    // Colours the line for the present scheme; the observer that follows handles later changes.
    tintLine(Environment::value(this, colorScheme));
    Environment::observe<ColorScheme>(phone, colorScheme, tintLine);
    column()->addWidget(phone);
    footer()->addWidget(setupButtonRow(
        {setupButton(this, UI::StyledButton::Kind::primary, QStringLiteral("Open ") + ours(PlatformWords::settingsApp),
                     SetupID::openSettingsButton, openGuide(actions.guides, SettingsPane::cloudAccount))},
        {new Setup::CheckAgain(actions.recheck, this)}, this));
}

// The page shown when no step is left. Its button runs the openHalvorn action, with which
// OnboardingView opens the main window and dismisses the setup window through its hooks.
SetupDonePage::SetupDonePage(const SetupActions& actions, QWidget* parent)
    : SetupPage(parent)
{
    m_mark = new SetupDoneMark(this);
    // Registers the mark under the name that OnboardingView passes when it plays the reward. The
    // view must therefore build this page first and play the effect after it, as stepChanged()
    // does.
    UI::rewardSource(m_mark, UI::RewardSourceID(rewardSourceName));
    column()->addWidget(m_mark);
    addTitle(QStringLiteral("You're all set"));
    addText(QStringLiteral("Halvorn now looks for new messages about once an hour while this %1 is awake. It lives in the "
                           "%2.")
                .arg(ours(PlatformWords::computer), ours(PlatformWords::statusArea)));
    QHBoxLayout* row = setupRow(footer());
    row->addStretch(1);
    row->addWidget(setupButton(this, UI::StyledButton::Kind::primary, QStringLiteral("Open Halvorn"),
                               SetupID::openHalvornButton, actions.openHalvorn));
}

} // namespace Halvorn
