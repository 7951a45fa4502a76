/*
 * Builds a scrolling settings page of cards under optional headers and keeps it in step with an
 * AppModel. The constructor lays the sections out once; later the show functions refill rows or
 * reset switches, driven by the model's signals and, for conversations and calendars, by the
 * program showing the page. A flipped conversation or calendar switch goes through write() to the
 * model, and the switches are then set from what the model holds, with their signals blocked so
 * that the answer isn't taken for another click. Tab order and the opening of system settings
 * guides are also handled here.
 */
#include "HalvornMacUI/settings/SettingsView.h"

#include <HalvornEngine/Clock.h>
#include <HalvornModel/CalendarDay.h>

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/gate/GateScreens.h"
#include "HalvornMacUI/settings/SettingsChoices.h"
#include "settings/SettingsLink.h"

#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Screen.h>
#include <HalvornUI/components/SectionHeader.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>

#include <QApplication>
#include <QShowEvent>
#include <QVBoxLayout>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn {

using namespace Platform::View;

namespace {

constexpr double settingsCardPadding = 14;

TextView* settingsNote(const QString& text, TextStyle style, QWidget* parent)
{
    auto* note = new TextView(text, style, parent);
    note->setColor(systemColor(SystemColor::secondaryLabel));
    // With no line limit a long note wraps to the card's width instead of being cut off.
    note->setLineLimit(std::nullopt);
    return note;
}

// A section: its header (when it has one) over a card. The card's layout is the section's content.
struct SettingsSection {
    QWidget* section;
    UI::Card* card;
};

// Returns the outer widget along with the card because hiding the outer widget takes header, card
// and their space away together; showNotices relies on that. An empty header adds no heading at
// all, so no blank line is left above the card.
SettingsSection addSettingsSection(QVBoxLayout* layout, const QString& header, QWidget* parent)
{
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!header.isEmpty()) {
        auto* heading = UI::sectionHeader(header, section);
        heading->setContentsMargins(14, 0, 0, 0);
        column->addWidget(heading);
    }
    auto* card = new UI::Card(settingsCardPadding, section);
    card->contentLayout()->setSpacing(0);
    column->addWidget(card);
    layout->addWidget(section);
    return {section, card};
}

// Puts a row into a card's list: a hairline above every row but the first.
void addSettingsRow(QVBoxLayout* rows, QWidget* content)
{
    auto* row = new UI::DividedRow(QBoxLayout::LeftToRight, nullptr);
    // The count has to be read before the row is added. For three rows it is 0, 1 and 2 in turn,
    // so only the first is marked first; read afterwards, it would never be 0.
    row->setFirst(rows->count() == 0);
    row->bodyLayout()->addWidget(content);
    rows->addWidget(row);
}

// Puts a switch into a card's list as a row of its own.
void addSettingsSwitchRow(QVBoxLayout* rows, SettingsSwitch* toggle)
{
    // The same test as for other rows, again taken before the switch goes in: with two rows
    // already there, 2 == 0 is false.
    toggle->setListRow(rows->count() == 0);
    rows->addWidget(toggle);
}

// Empties the layout from the front until takeAt gives null, so an empty list is fine. A layout
// item doesn't own its widget, so the two are disposed of separately.
void clearSettingsRows(QVBoxLayout* rows)
{
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The widget stays a child of the list until the event loop runs the deferred delete.
            // Hiding it keeps the old row from being painted among the new ones meanwhile, and the
            // delay keeps a row alive whose own signal may still be running.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A list of rows on a card: a widget of its own, so that it can be filled out of sight.
QVBoxLayout* settingsRowList(UI::Card* card)
{
    auto* list = new QWidget(card);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    card->contentLayout()->addWidget(list);
    return rows;
}

// Rows put into a list on show come up one by one, and each lays the whole screen out again: a
// hundred rows cost a hundred layouts. A list filled while hidden shows them all with itself.
class SettingsListRefill {
public:
    // isVisible is also false when only an ancestor is hidden. The list is then left alone, so it
    // still appears together with that ancestor.
    explicit SettingsListRefill(QVBoxLayout* rows)
        : m_list(rows->parentWidget())
        , m_shown(m_list->isVisible())
    {
        if (m_shown)
            m_list->hide();
    }
    ~SettingsListRefill()
    {
        if (m_shown)
            m_list->show();
    }
    // A copy would show the list a second time, possibly while the other guard's refill is still
    // going on.
    SettingsListRefill(const SettingsListRefill&) = delete;
    SettingsListRefill& operator=(const SettingsListRefill&) = delete;

private:
    // Must stay declared ahead of m_shown: members are initialised in this order, and m_shown is
    // worked out from m_list.
    QWidget* m_list;
    bool m_shown;
};

} // namespace

// The order in which sections are added is their order on screen. Signals are connected near the
// end, once the widgets their handlers touch exist, and the first fill follows.
SettingsView::SettingsView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const UI::ScrollingPage page = UI::makeScrollingPage(columnWidth, QMargins(20, 20, 20, 24));
    outer->addWidget(page.background);
    QWidget* column = page.column;
    QVBoxLayout* layout = page.layout;
    layout->setSpacing(18);

    // Notices: the update line and the move line, each on a card of its own without a header.
    const SettingsSection update = addSettingsSection(layout, QString(), column);
    m_updateSection = update.section;
    // The notice lines keep these callbacks, so they hold the model weakly: once it is destroyed
    // the pointer reads null and a click does nothing.
    const QPointer<AppModel> weak(&model);
    m_updateLine = new UpdateAvailableLine([weak] {
        if (weak)
            weak->dismissUpdate();
    }, update.card);
    update.card->contentLayout()->addWidget(m_updateLine);
    const SettingsSection move = addSettingsSection(layout, QString(), column);
    m_moveSection = move.section;
    m_moveLine = new MoveToApplicationsLine([weak] {
        if (weak)
            weak->revealAppInFinder();
    }, move.card);
    move.card->contentLayout()->addWidget(m_moveLine);

    const SettingsSection connections = addSettingsSection(layout, QStringLiteral("Connections"), column);
    m_connectionRows = settingsRowList(connections.card);

    const SettingsSection aboutMe = addSettingsSection(layout, QStringLiteral("About me"), column);
    aboutMe.card->contentLayout()->addWidget(new AboutMeField(model, aboutMe.card));

    const SettingsSection hours = addSettingsSection(layout, QStringLiteral("Working hours"), column);
    QVBoxLayout* dayRows = settingsRowList(hours.card);
    // weekdayOrder alone decides which day comes first; the row gets the weekday value, not its
    // position in the list.
    for (const int weekday : SettingsChoices::weekdayOrder) {
        auto* day = new WorkingDayRow(weekday, model);
        m_days.push_back(day);
        addSettingsRow(dayRows, day);
    }
    hours.card->contentLayout()->addSpacing(6);
    hours.card->contentLayout()->addWidget(
        settingsNote(QStringLiteral("Halvorn plans your day inside these hours."), TextStyle::caption, hours.card));

    const SettingsSection sounds = addSettingsSection(layout, QStringLiteral("Sounds"), column);
    m_sound = new SettingsSwitch(QStringLiteral("Play a sound when you finish a task"), sounds.card);
    identify(m_sound, QString::fromLatin1(UI::AXID::settingsSoundToggle), m_sound->text());
    // Set before toggled is connected, so that showing the stored value doesn't write it back.
    m_sound->setChecked(model.soundOn());
    connect(m_sound, &QAbstractButton::toggled, this, [this](bool on) {
        if (!m_model)
            return;
        m_model->setSoundOn(on);
        // The switch shows what the model kept. If it is turned on and the model stays off, it
        // goes back to off here; without the blocker that would emit toggled(false) and call
        // setSoundOn again.
        const QSignalBlocker blocker(m_sound);
        m_sound->setChecked(m_model->soundOn());
    });
    sounds.card->contentLayout()->addWidget(m_sound);

    const SettingsSection conversations = addSettingsSection(layout, QStringLiteral("Hidden conversations"), column);
    m_conversationRows = settingsRowList(conversations.card);
    const SettingsSection calendars = addSettingsSection(layout, QStringLiteral("Calendars"), column);
    m_calendarRows = settingsRowList(calendars.card);

    // With no links the whole section is left out, header included.
    const std::vector<SettingsChoices::AboutLink> links = SettingsChoices::aboutLinks(model.siteLinks());
    if (!links.empty()) {
        const SettingsSection about = addSettingsSection(layout, QStringLiteral("About"), column);
        // One link a row, as a form lists them.
        QVBoxLayout* linkRows = settingsRowList(about.card);
        for (const SettingsChoices::AboutLink& link : links) {
            auto* button = new SettingsLink(link.title, about.card);
            identify(button, link.identifier, link.title);
            // The address is captured by value because the list of links is gone once the
            // constructor returns. The opener is looked up at the click, so the one then in the
            // environment is used, and without one the click does nothing.
            connect(button, &QAbstractButton::clicked, this, [this, url = link.url] {
                if (const auto open = Environment::value(this, UI::openURL))
                    open(url);
            });
            addSettingsRow(linkRows, button);
            // Has to come after addSettingsRow, which moves the button from the card into the row;
            // before that, its parent's layout would be the card's. The cast needs the row's
            // layout to be a box layout. The stretch takes the spare width, which keeps the link
            // at the leading edge.
            static_cast<QBoxLayout*>(button->parentWidget()->layout())->addStretch(1);
        }
    }
    // Takes up spare height, so that a tall window doesn't spread the sections apart.
    layout->addStretch(1);

    connect(&model, &AppModel::connectionsChanged, this, [this] { showConnections(); });
    // A settings change only resets the switches already there. Refilling the lists instead would
    // throw away the switch that was just clicked, and the keyboard focus with it.
    connect(&model, &AppModel::settingsChanged, this, [this] { showChoices(); });
    connect(&model, &AppModel::soundOnChanged, this, [this] {
        const QSignalBlocker blocker(m_sound);
        m_sound->setChecked(m_model->soundOn());
        m_sound->update();
    });
    connect(&model, &AppModel::showsUpdateAvailableChanged, this, [this] { showNotices(); });
    connect(&model, &AppModel::versionVerdictChanged, this, [this] { showNotices(); });
    connect(&model, &AppModel::installBlockChanged, this, [this] { showNotices(); });
    // Signals only report later changes, so the present state is put up once by hand. Without this
    // the two notice cards would stand there before there is anything to tell. The conversations
    // and calendars haven't been read yet; loadLists does that when the page is shown.
    showNotices();
    showConnections();
    showConversations();
    showCalendars();
}

SettingsView::~SettingsView() = default;

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the Dock or another desktop shows its content spontaneously; only
    // the program showing the screen reads the lists again.
    if (!event->spontaneous())
        loadLists();
}

// The lists read here are kept and used until the next showing, so a conversation or calendar that
// turns up while the page is open gets no row until then.
void SettingsView::loadLists()
{
    if (!m_model)
        return;
    m_conversations = m_model->recentConversations();
    m_calendars = m_model->calendars();
    showConversations();
    showCalendars();
}

void SettingsView::write(const EngineSettings& settings)
{
    if (!m_model)
        return;
    // Storing settings sends the model's signals, and a handler may delete this view. The guard
    // then reads null and no member is touched.
    const QPointer<SettingsView> self(this);
    m_model->updateSettings(settings);
    // The switches show what was stored, also when the store refused the change.
    if (self)
        showChoices();
}

void SettingsView::showNotices()
{
    if (!m_model)
        return;
    const bool update = m_model->showsUpdateAvailable();
    // The line is given its state before its section is made visible, so the card never comes up
    // with the old text.
    m_updateLine->setState(update, m_model->versionVerdict());
    // Both conditions are needed: a verdict of another kind keeps the card away even when the
    // model asks for the notice.
    m_updateSection->setVisible(update && m_model->versionVerdict().kind() == VersionVerdict::Kind::updateAvailable);
    const bool outside = m_model->installBlock() == UpdateBlockReason::outsideApplications;
    m_moveLine->setOutsideApplications(outside);
    m_moveSection->setVisible(outside);
}

void SettingsView::showConnections()
{
    if (!m_model)
        return;
    // Declared first so that it is destroyed last: the list comes back only once its new rows are
    // in.
    const SettingsListRefill refill(m_connectionRows);
    clearSettingsRows(m_connectionRows);
    // Taken by value, because the fix is overwritten below for the cloud line and the model's own
    // entry must stay as it is.
    for (Connection connection : m_model->connections()) {
        // The cloud guide is also where a signed-in account is changed or signed out of: the cloud
        // line offers it in every state.
        if (connection.kind == ConnectionKind::iCloud)
            connection.fix = ConnectionFix::iCloudSettings;
        // A connection without a fix gets no help address, and its callback below does nothing.
        const std::optional<QUrl> help =
            connection.fix ? helpURL(*connection.fix, m_model->siteLinks()) : std::nullopt;
        auto* row = new ConnectionRow(connection, help, [this, fix = connection.fix] {
            if (fix)
                openFix(*fix);
        });
        addSettingsRow(m_connectionRows, row);
    }
}

// Moves in reading order inside the page and leaves it at either end. With controls A, B and C,
// Tab on B goes to C, Tab on C leaves forwards, and Shift+Tab on A leaves backwards. Without
// controls, or with the focus elsewhere, Qt's own handling applies.
bool SettingsView::focusNextPrevChild(bool next)
{
    const std::vector<QWidget*> controls = UI::tabOrder(this);
    QWidget* focused = QApplication::focusWidget();
    if (controls.empty() || !focused || !isAncestorOf(focused))
        return QWidget::focusNextPrevChild(next);
    QWidget* edge = next ? controls.back() : controls.front();
    // The focus may sit on a child of the last control, such as an inner field; that counts as
    // being at the edge too.
    if (focused != edge && !edge->isAncestorOf(focused))
        return UI::focusNextInReadingOrder(this, next);
    // Leaving the settings: the window's next control outside them, as its focus chain has it.
    for (QWidget* w = focused;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        // The focus chain is a ring, so coming back to the start means that nothing outside can
        // take the focus.
        if (!w || w == focused)
            break;
        // The chain also holds hidden, disabled and click-only widgets. The mask tests the Tab
        // bit: StrongFocus is 11, and 11 & 1 gives 1, while ClickFocus is 2, and 2 & 1 gives 0. A
        // widget with a focus proxy is passed over, as it would only hand the focus on.
        if (w != this && !isAncestorOf(w) && w->window() == window() && w->isVisible() && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void SettingsView::showConversations()
{
    if (!m_model)
        return;
    const SettingsListRefill refill(m_conversationRows);
    clearSettingsRows(m_conversationRows);
    // The old switches are about to be deleted, and showChoices walks this list, so the pointers
    // must go together with the rows.
    m_conversationSwitches.clear();
    auto* list = m_conversationRows->parentWidget();
    if (m_conversations.empty()) {
        addSettingsRow(m_conversationRows,
                       settingsNote(QStringLiteral("Conversations from the last 14 days appear here after Halvorn's "
                                                   "first run."),
                                    TextStyle::body, list));
    }
    for (const ConversationLabel& conversation : m_conversations) {
        auto* toggle = new SettingsSwitch(SettingsChoices::conversationTitle(conversation), list);
        toggle->setSymbol(SettingsChoices::conversationSymbol(conversation));
        const QString detail = SettingsChoices::conversationDetail(conversation, m_model->clock().now(), CalendarDay::userTimeZone(), QLocale());
        toggle->setDetail(detail);
        // Unnamed conversations all have the one title: each is told apart by who wrote and when.
        if (!detail.isEmpty())
            toggle->setAccessibleName(toggle->text() + QStringLiteral(", ") + detail);
        toggle->setChecked(SettingsChoices::isHidden(m_model->settings(), conversation.convID));
        // Connected after setChecked, so filling the list writes nothing. A checked switch means
        // hidden here, the reverse of the calendars, where checked means in use. The id is copied,
        // since the row outlives this loop's reference.
        connect(toggle, &QAbstractButton::toggled, this, [this, id = conversation.convID](bool hidden) {
            if (m_model)
                write(SettingsChoices::withHidden(m_model->settings(), id, hidden));
        });
        m_conversationSwitches.emplace_back(conversation.convID, toggle);
        addSettingsSwitchRow(m_conversationRows, toggle);
    }
    auto* caption = settingsNote(QStringLiteral("Halvorn skips hidden conversations."), TextStyle::caption, list);
    caption->setContentsMargins(0, 6, 0, 0);
    // Added straight to the layout instead of as a row, so it gets no hairline; its top margin of
    // 6 sets it apart.
    m_conversationRows->addWidget(caption);
}

void SettingsView::showCalendars()
{
    if (!m_model)
        return;
    const SettingsListRefill refill(m_calendarRows);
    clearSettingsRows(m_calendarRows);
    m_calendarSwitches.clear();
    auto* list = m_calendarRows->parentWidget();
    if (m_calendars.isEmpty()) {
        addSettingsRow(m_calendarRows,
                       settingsNote(QStringLiteral("No calendars. To plan around your events, allow Calendar in %1.")
                                        .arg(PlatformWords::ours(PlatformWords::calendarsPath)),
                                    TextStyle::body, list));
        // Unlike the conversations, an empty calendar list ends here: the caption speaks of
        // turning calendars on, and there are none.
        return;
    }
    for (const CalendarInfo& calendar : m_calendars) {
        auto* toggle = new SettingsSwitch(calendar.title, list);
        toggle->setChecked(SettingsChoices::isCalendarOn(m_model->settings(), calendar.id));
        connect(toggle, &QAbstractButton::toggled, this, [this, id = calendar.id](bool on) {
            // m_calendars is read at the time of the click, not captured, so the change is worked
            // out against the list now on show.
            if (m_model)
                write(SettingsChoices::withCalendarOn(m_model->settings(), m_calendars, id, on));
        });
        m_calendarSwitches.emplace_back(calendar.id, toggle);
        addSettingsSwitchRow(m_calendarRows, toggle);
    }
    auto* caption = settingsNote(QStringLiteral("Halvorn plans around events in the calendars you turn on."),
                                 TextStyle::caption, list);
    caption->setContentsMargins(0, 6, 0, 0);
    m_calendarRows->addWidget(caption);
}

// Brings the conversation and calendar switches in line with the stored settings without
// rebuilding rows. The sound switch isn't among them; it follows a signal of its own.
void SettingsView::showChoices()
{
    if (!m_model)
        return;
    const EngineSettings& settings = m_model->settings();
    const auto show = [](SettingsSwitch* toggle, bool on) {
        if (toggle->isChecked() == on)
            return;
        // Without this, setting the switch would run its toggled handler, which calls write, which
        // comes back here.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
        toggle->update();
    };
    for (const auto& [id, toggle] : m_conversationSwitches)
        show(toggle, SettingsChoices::isHidden(settings, id));
    for (const auto& [id, toggle] : m_calendarSwitches)
        show(toggle, SettingsChoices::isCalendarOn(settings, id));
}

// An opener from the environment wins over the view's own, which is made at first need and then
// kept. Making it dereferences the model, so callers must have checked m_model first, as openFix
// does.
GuideOpener& SettingsView::guides()
{
    if (const std::shared_ptr<GuideOpener> given = Environment::value(this, guideOpener))
        return *given;
    if (!m_ownGuides)
        m_ownGuides = makeLiveGuideOpener(*m_model);
    return *m_ownGuides;
}

void SettingsView::openFix(ConnectionFix fix)
{
    if (!m_model)
        return;
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // fix that has no guide yet.
    switch (fix) {
    case ConnectionFix::fullDiskAccess:
        guides().open(SettingsPane::fileAccess);
        return;
    case ConnectionFix::contactsSettings:
        guides().open(SettingsPane::contacts);
        return;
    case ConnectionFix::calendarSettings:
        guides().open(SettingsPane::calendars);
        return;
    case ConnectionFix::iCloudSettings:
        guides().open(SettingsPane::cloudAccount);
        return;
    case ConnectionFix::openMail:
        guides().openMailProgram();
        return;
    }
}

} // namespace Halvorn
