#include "HalvornMacUI/guides/GuideOpener.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/model/LiveParts.h"

#include <HalvornModel/AppFolders.h>
#include <HalvornReaders/MailLocator.h>
#include <HalvornReaders/MessagesReader.h>
#include <HalvornReaders/SourceHome.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Controls.h>
#include <HalvornUI/components/ItemListLayout.h>
#include <HalvornSystem/PermissionProbe.h>
#include <HalvornSystem/SystemPermissions.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/WrapRow.h>
#include <PlatformCalendar/EventStore.h>
#include <PlatformCloud/CloudAccount.h>
#include <PlatformContacts/ContactStore.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformDesktop/DesktopEffects.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Identity.h>
#include <PlatformView/ScrollBars.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QCoroTask>

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace Halvorn {

using namespace Platform::View;

namespace {

// What a guide says: a lead-in before its places and a closing note after them.
struct GuideWords {
    QString lead;
    QString closing;
};

// Where Messages and Mail are read from, and how another folder is named for it.
QString guideSourceLine(const GuidePlaces& places)
{
    return QStringLiteral("Halvorn reads Messages and Mail from the Library folder in %1. To read them from a copy or a "
                          "mount of the home of the computer they come from, name that home with the setting "
                          "\u201C%2\u201D, for example by starting Halvorn with -%2 /mnt/home.")
        .arg(places.home, QString::fromLatin1(SourceHome::settingKey));
}

GuideWords guideWords(GuideTopic topic, const GuidePlaces& places)
{
    switch (topic) {
    case GuideTopic::fileAccess:
        return {QStringLiteral("Halvorn reads your messages and mail straight from their files and never changes "
                               "them. Your user needs to be able to read these two places:"),
                QStringLiteral("When a place is missing or cannot be read, the Messages or Mail line in Settings "
                               "says so. Once it can be read, Halvorn reads it at its next run.")};
    case GuideTopic::contacts:
        return {QStringLiteral("Halvorn reads names from the vCard files (.vcf) in this folder, to tell who wrote "
                               "to you:"),
                QStringLiteral("Export your address book into the folder, then choose Ask again. Halvorn is "
                               "allowed to read it once the folder exists.")};
    case GuideTopic::calendars:
        return {QStringLiteral("Halvorn reads your events from the iCalendar files (.ics) in this folder, to plan "
                               "your day around them:"),
                QStringLiteral("Put your calendars into the folder, then choose Ask again. Halvorn is allowed to "
                               "read them once the folder exists.")};
    case GuideTopic::cloudAccount:
        return {QStringLiteral("Halvorn keeps what it shares with your phone in a cloud database. The setting "
                               "\u201CCloudDatabasePath\u201D holds its location; without it, Halvorn uses this one:"),
                places.demo ? QStringLiteral("The demo keeps its tasks in memory and uses no cloud database.")
                : places.cloudDatabase
                    ? QStringLiteral("In use now: %1").arg(*places.cloudDatabase)
                    : QStringLiteral("Sharing is off: \u201CCloudDatabasePath\u201D holds no full path.")};
    case GuideTopic::mailProgram:
        return {QStringLiteral("Halvorn reads the mail that your mail program has downloaded, in this folder:"),
                QStringLiteral("Messages whose text has not been downloaded yet are skipped. Let your mail program "
                               "download every message, and Halvorn reads them at its next run.")};
    }
    return {};
}

// One place a guide names: what it is, where, and for Messages and Mail what is there now.
struct GuidePlace {
    QString name;
    QString path;
    std::optional<QString> found;
};

GuidePlace messagesPlace(const GuidePlaces& places)
{
    const QString path = places.messagesDatabase();
    if (places.sourceRefusal)
        return {QStringLiteral("Messages"), path, places.sourceRefusal};
    return {QStringLiteral("Messages"), path,
            QFileInfo::exists(path) ? QStringLiteral("Found chat.db.")
                                    : QStringLiteral("No chat.db in %1.").arg(QFileInfo(path).path())};
}

GuidePlace mailPlace(const GuidePlaces& places)
{
    const QString path = places.mailFolder();
    if (places.sourceRefusal)
        return {QStringLiteral("Mail"), path, places.sourceRefusal};
    const QString index = places.envelopeIndex();
    return {QStringLiteral("Mail"), path,
            QFileInfo::exists(index) ? QStringLiteral("Found the Envelope Index at %1.").arg(index)
                                     : QStringLiteral("No Envelope Index in %1.").arg(path)};
}

// The places a guide names, each with what it is.
std::vector<GuidePlace> guidePlaceList(GuideTopic topic, const GuidePlaces& places)
{
    switch (topic) {
    case GuideTopic::fileAccess:
        return {messagesPlace(places), mailPlace(places)};
    case GuideTopic::contacts:
        return {{QStringLiteral("Contacts"), places.contactsFolder, std::nullopt}};
    case GuideTopic::calendars:
        return {{QStringLiteral("Calendars"), places.calendarsFolder, std::nullopt}};
    case GuideTopic::cloudAccount:
        return {{QStringLiteral("Cloud database"), places.cloudDatabaseDefault, std::nullopt}};
    case GuideTopic::mailProgram:
        return {mailPlace(places)};
    }
    return {};
}

TextView* guideText(const QString& text, TextStyle style, QWidget* parent)
{
    auto* view = new TextView(text, style, parent);
    view->setLineLimit(std::nullopt);
    return view;
}

// The words the status line has for what stopped a sign-in.
QString signInProblemText(Platform::Cloud::ServerProblem problem)
{
    using Problem = Platform::Cloud::ServerProblem;
    switch (problem) {
    case Problem::none:
        break;
    case Problem::unreachable:
        return QStringLiteral("Can't reach your sync server. Changes are kept.");
    case Problem::signInRefused:
        return QStringLiteral("Your sync server refused the sign-in.");
    case Problem::certificateNotTrusted:
        return QStringLiteral("Your sync server's certificate isn't trusted.");
    case Problem::keyMismatch:
        return QStringLiteral("This computer's encryption key doesn't match your sync account.");
    }
    return {};
}

QLineEdit* signInField(const QString& name, const char* identifier, QWidget* parent)
{
    auto* field = new UI::TextField(parent);
    identify(field, QString::fromLatin1(identifier), name);
    return field;
}

// Asks once and shows the answer in the window, if it is still open.
QCoro::Task<> askGuidePermission(QPointer<GuideWindow> window, std::shared_ptr<PermissionProbe> permissions,
                                 GuideTopic topic, std::function<void()> afterAsking)
{
    std::optional<bool> granted;
    QString error;
    try {
        granted = topic == GuideTopic::contacts ? co_await permissions->requestContactsAccess()
                                                : co_await permissions->requestCalendarAccess();
    } catch (const PermissionRequestError& failure) {
        error = failure.message();
    }
    if (afterAsking)
        afterAsking();
    if (window)
        window->showAnswer(granted, error);
}

// The guide's text over its buttons. The text asks for the height it needs at the window's width and
// scrolls when it gets less; the buttons keep their height under it, so they stay in the window
// however much the text needs. A taller window leaves the room under the buttons.
class GuideColumn final : public UI::ItemListLayout {
public:
    GuideColumn(QWidget* window, QWidget* text)
        : ItemListLayout(window)
        , m_text(text)
    {
        setContentsMargins(0, 0, 0, 0);
    }

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QMargins margins = contentsMargins();
        const int inner = width - margins.left() - margins.right();
        return margins.top() + textHeight(inner) + buttonsHeight(inner) + margins.bottom();
    }
    // The width the text asks for, not the view's: the view's hint is the text's size of the moment.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        int width = m_text->sizeHint().width();
        if (const QLayoutItem* buttons = itemAt(1))
            width = std::max(width, buttons->sizeHint().width());
        width += margins.left() + margins.right();
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override
    {
        const QMargins margins = contentsMargins();
        QSize least(0, 0);
        for (const QLayoutItem* item : items())
            least.setWidth(std::max(least.width(), item->minimumSize().width()));
        if (const QLayoutItem* buttons = itemAt(1))
            least.setHeight(buttons->minimumSize().height());
        return least + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        if (count() < 2)
            return;
        const QRect inner = rect.marginsRemoved(contentsMargins());
        const int buttons = std::min(buttonsHeight(inner.width()), inner.height());
        const int needed = textHeight(inner.width());
        const int text = std::clamp(needed, 0, inner.height() - buttons);
        // The bar is there exactly when the text needs more than the view at its full width: a view
        // that decides it on its own keeps a bar it once needed, as the text beside it is taller.
        // Setting a policy lays the view out again even when it is the same: only a change is set.
        const Qt::ScrollBarPolicy policy = needed > text ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (auto* view = qobject_cast<QAbstractScrollArea*>(itemAt(0)->widget());
            view && view->verticalScrollBarPolicy() != policy)
            view->setVerticalScrollBarPolicy(policy);
        itemAt(0)->setGeometry(QRect(inner.x(), inner.y(), inner.width(), text));
        itemAt(1)->setGeometry(QRect(inner.x(), inner.y() + text, inner.width(), buttons));
    }

private:
    int textHeight(int width) const
    {
        return m_text->hasHeightForWidth() ? m_text->heightForWidth(width) : m_text->sizeHint().height();
    }
    int buttonsHeight(int width) const
    {
        const QLayoutItem* buttons = itemAt(1);
        if (!buttons)
            return 0;
        return buttons->hasHeightForWidth() ? buttons->heightForWidth(width) : buttons->sizeHint().height();
    }

    QWidget* m_text;
};

// The text lies in the scroll view, which has no layout to pass on what the text needs now: the
// window's column is asked to lay itself out again instead.
class RelayoutWindow final : public QObject {
public:
    RelayoutWindow(QWidget* text, QWidget* window)
        : QObject(text)
        , m_window(window)
    {
        text->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest && m_window->layout())
            m_window->layout()->invalidate();
        return false;
    }

private:
    QWidget* m_window;
};

// The height a window may take on its screen, its frame left out; no limit for a guide shown inside
// another widget.
int screenRoom(const QWidget* guide)
{
    if (!guide->isWindow())
        return std::numeric_limits<int>::max();
    const std::optional<QRect> given = Environment::value(guide, guideScreenArea);
    const QScreen* screen = guide->screen();
    const QRect area = given ? *given : screen ? screen->availableGeometry() : QRect();
    if (area.isEmpty())
        return std::numeric_limits<int>::max();
    // The frame is known once the window is shown; until then the window counts as all of its height.
    const int frame = std::max(0, guide->frameGeometry().height() - guide->height());
    return std::max(1, area.height() - frame);
}

} // namespace

GuideTopic guideTopic(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::fileAccess:
        return GuideTopic::fileAccess;
    case SettingsPane::contacts:
        return GuideTopic::contacts;
    case SettingsPane::calendars:
        return GuideTopic::calendars;
    case SettingsPane::cloudAccount:
        return GuideTopic::cloudAccount;
    }
    return GuideTopic::fileAccess;
}

QString GuidePlaces::messagesDatabase() const
{
    return MessagesReader::forHome(home).dbPath;
}

QString GuidePlaces::mailFolder() const
{
    return MailLocator::mailFolder(home);
}

QString GuidePlaces::envelopeIndex() const
{
    return MailLocator::envelopeIndexPath(home);
}

GuidePlaces GuidePlaces::live()
{
    GuidePlaces places;
    const SourceHome source = LiveParts::sourceHome(Platform::UserDefaults::standard(appFolders()));
    places.home = source.folder();
    places.sourceRefusal = source.refusal();
    places.contactsFolder = Platform::ContactStore::Configuration::standard(appFolders()).folder;
    const QStringList calendarFolders = Platform::EventStore::Configuration::standard(appFolders()).folders;
    places.calendarsFolder = calendarFolders.isEmpty() ? QString() : calendarFolders.front();
    places.cloudDatabaseDefault = Platform::Cloud::CloudAccount::defaultDatabasePath(appFolders());
    const auto location = Platform::Cloud::CloudAccount::configuredLocation(
        Platform::UserDefaults::standard(appFolders()), appFolders());
    if (location)
        places.cloudDatabase = location->pathOrName();
    return places;
}

// ---- Window ---------------------------------------------------------------------------------------------

QString GuideWindow::title(GuideTopic topic)
{
    switch (topic) {
    case GuideTopic::fileAccess:
        return QStringLiteral("Reading Messages and Mail");
    case GuideTopic::contacts:
        return QStringLiteral("Reading Contacts");
    case GuideTopic::calendars:
        return QStringLiteral("Reading Calendars");
    case GuideTopic::cloudAccount:
        return QStringLiteral("Cloud Database");
    case GuideTopic::mailProgram:
        return QStringLiteral("Downloading Mail");
    }
    return {};
}

GuideWindow::GuideWindow(GuideTopic topic, GuidePlaces places, GuideServices services, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_topic(topic)
    , m_places(std::move(places))
    , m_services(std::move(services))
{
    setWindowTitle(title(topic));
    Platform::View::exposeWindowsAndMenus();
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(420);
    setMaximumWidth(560);

    // The text scrolls when the window's screen is too short for it; the buttons stay under it.
    auto* text = new QWidget;
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(20, 20, 20, 0);
    column->setSpacing(12);
    auto* heading = guideText(title(topic), TextStyle::title3, this);
    heading->setTextStyle(TextStyle::title3, QFont::DemiBold);
    heading->setHeading(true);
    column->addWidget(heading);

    const GuideWords words = guideWords(topic, m_places);
    column->addWidget(guideText(words.lead, TextStyle::body, this));
    if (topic == GuideTopic::fileAccess || topic == GuideTopic::mailProgram)
        column->addWidget(guideText(guideSourceLine(m_places), TextStyle::body, this));
    for (const auto& [name, path, found] : guidePlaceList(topic, m_places)) {
        auto* card = new UI::Card(10, this);
        auto* wrap = new UI::WrapRow(card);
        wrap->setMinimumWidthLimit(120);
        auto* place = new QWidget(wrap);
        auto* texts = new QVBoxLayout(place);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(2);
        texts->addWidget(guideText(name, TextStyle::headline, place));
        auto* where = guideText(path, TextStyle::subheadline, place);
        where->setColor(systemColor(SystemColor::secondaryLabel));
        texts->addWidget(where);
        m_found.push_back(found ? guideText(*found, TextStyle::subheadline, place) : nullptr);
        if (m_found.back())
            texts->addWidget(m_found.back());
        auto* reveal = new UI::SecondaryButton(QStringLiteral("Open folder"), wrap);
        reveal->setAccessibleName(QStringLiteral("Open folder: %1").arg(name));
        connect(reveal, &QAbstractButton::clicked, this, [this, path = path] {
            if (m_services.desktop)
                m_services.desktop->revealFile(path);
        });
        // The path keeps about twenty characters a line beside the button, else the button goes under it.
        const QPointer<QWidget> measured(where);
        wrap->setItems({{place,
                         [measured] {
                             if (!measured)
                                 return 0;
                             const QFontMetrics metrics(Platform::View::font(measured, TextStyle::subheadline));
                             return std::min(measured->sizeHint().width(), metrics.averageCharWidth() * 20);
                         },
                         true}},
                       {{reveal}});
        wrap->setStackedTrailing(Qt::AlignLeading);
        card->contentLayout()->addWidget(wrap);
        column->addWidget(card);
    }
    m_closing = guideText(words.closing, TextStyle::body, this);
    column->addWidget(m_closing);
    if (topic == GuideTopic::cloudAccount && m_services.defaults)
        addSignIn(column);

    column->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    useThinScrollBars(scroll);
    // Only the guide paints, in the window's background: the view's own fill is another colour.
    scroll->viewport()->setAutoFillBackground(false);
    // The controls in the text take the focus; the view only moves to show them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(text);
    text->setAutoFillBackground(false);
    new RelayoutWindow(text, this);

    auto* footer = new QWidget(this);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(20, 12, 20, 20);
    buttons->setSpacing(8);
    m_answer = guideText(QString(), TextStyle::subheadline, this);
    m_answer->setColor(systemColor(SystemColor::secondaryLabel));
    buttons->addWidget(m_answer, 1, Qt::AlignVCenter);
    const bool asks = (topic == GuideTopic::contacts || topic == GuideTopic::calendars) && m_services.permissions;
    if (asks) {
        m_askButton = new UI::PrimaryButton(QStringLiteral("Ask again"), this);
        connect(m_askButton, &QAbstractButton::clicked, this, [this] { ask(); });
        buttons->addWidget(m_askButton, 0, Qt::AlignVCenter);
    }
    auto* close = new UI::SecondaryButton(QStringLiteral("Close"), this);
    connect(close, &QAbstractButton::clicked, this, &QWidget::close);
    buttons->addWidget(close, 0, Qt::AlignVCenter);
    auto* frame = new GuideColumn(this, text);
    frame->addWidget(scroll);
    frame->addWidget(footer);
}

GuideWindow::~GuideWindow() = default;

bool GuideWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Show)
        showFound();
    const bool handled = QWidget::event(event);
    // Shown or moved, it knows its frame and its screen.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize || event->type() == QEvent::Show
        || event->type() == QEvent::Move)
        keepTextsWhole();
    return handled;
}

// A window takes the minimum size of its layout, which counts each wrapped text at the lines it has
// now: texts that grew (a larger type size, a longer answer) would be cut. The window keeps at least
// the height its texts take at its width instead, and grows to it. It opens at that height (its size
// hint counts wrapped texts at the narrow width of a widget not yet laid out, far taller than they end),
// and a height it set itself follows the texts back down when they need less; a height the user gave
// it is kept. It never takes more than its screen has room for: there its text scrolls.
void GuideWindow::keepTextsWhole()
{
    if (!layout() || !layout()->hasHeightForWidth())
        return;
    const int needed = std::min(layout()->totalHeightForWidth(width()), screenRoom(this));
    if (needed != minimumHeight())
        setMinimumHeight(needed);
    // A height the minimum pushed it to counts as one it set itself.
    if (height() != needed && (height() < needed || m_grownTo < 0 || height() == m_grownTo))
        resize(width(), needed);
    if (height() == needed)
        m_grownTo = needed;
}

void GuideWindow::showFound()
{
    const std::vector<GuidePlace> places = guidePlaceList(m_topic, m_places);
    for (std::size_t i = 0; i < places.size() && i < m_found.size(); ++i)
        if (m_found[i] && places[i].found)
            m_found[i]->setText(*places[i].found);
}

QString GuideWindow::answer() const
{
    return m_answer->text();
}

void GuideWindow::ask()
{
    if (m_asking || !m_services.permissions)
        return;
    m_asking = true;
    m_askButton->setEnabled(false);
    askGuidePermission(QPointer<GuideWindow>(this), m_services.permissions, m_topic, m_services.afterAsking);
}

void GuideWindow::showAnswer(std::optional<bool> granted, const QString& error)
{
    m_asking = false;
    if (m_askButton)
        m_askButton->setEnabled(true);
    if (!granted)
        m_answer->setText(QStringLiteral("The answer could not be kept: %1").arg(error));
    else if (*granted)
        m_answer->setText(QStringLiteral("Halvorn may read the folder now."));
    else
        m_answer->setText(QStringLiteral("Still not allowed: the folder is missing or cannot be read."));
}

// ---- Sync server sign-in ----------------------------------------------------------------------------------

void GuideWindow::addSignIn(QVBoxLayout* column)
{
    column->addWidget(guideText(QStringLiteral("To share through a sync server of your own, sign in to it. Its address "
                                               "and your user name are kept in the settings, the password in your "
                                               "keyring. A server wins over the file."),
                                TextStyle::body, this));
    auto* card = new UI::Card(10, this);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    // Each label above its field: at the largest text sizes a label beside it leaves the field no room.
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_serverField = signInField(QStringLiteral("Server address"), UI::AXID::cloudGuideServerField, card);
    m_serverField->setPlaceholderText(QStringLiteral("https://"));
    m_userField = signInField(QStringLiteral("User name"), UI::AXID::cloudGuideUserField, card);
    m_passwordField = signInField(QStringLiteral("Password"), UI::AXID::cloudGuidePasswordField, card);
    m_passwordField->setEchoMode(QLineEdit::Password);
    form->addRow(guideText(QStringLiteral("Server address"), TextStyle::body, card), m_serverField);
    form->addRow(guideText(QStringLiteral("User name"), TextStyle::body, card), m_userField);
    form->addRow(guideText(QStringLiteral("Password"), TextStyle::body, card), m_passwordField);
    card->contentLayout()->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_signOutButton = new UI::SecondaryButton(QStringLiteral("Sign out"), card);
    identify(m_signOutButton, QString::fromLatin1(UI::AXID::cloudGuideSignOutButton), m_signOutButton->text());
    connect(m_signOutButton, &QAbstractButton::clicked, this, [this] { signOut(); });
    buttons->addWidget(m_signOutButton);
    m_signInButton = new UI::PrimaryButton(QStringLiteral("Sign in"), card);
    identify(m_signInButton, QString::fromLatin1(UI::AXID::cloudGuideSignInButton), m_signInButton->text());
    connect(m_signInButton, &QAbstractButton::clicked, this, [this] { signIn(); });
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] { signIn(); });
    buttons->addWidget(m_signInButton);
    card->contentLayout()->addLayout(buttons);
    column->addWidget(card);
    showCloudAccount();
}

void GuideWindow::showCloudAccount()
{
    namespace Account = Platform::Cloud::CloudAccount;
    const std::optional<Platform::Cloud::CloudLocation> location =
        Account::configuredLocation(*m_services.defaults, appFolders());
    m_places.cloudDatabase = location ? std::optional<QString>(location->pathOrName()) : std::nullopt;
    m_closing->setText(guideWords(m_topic, m_places).closing);
    const QString server =
        m_services.defaults->string(QString::fromLatin1(Account::serverURLKey)).value_or(QString());
    m_signOutButton->setVisible(!server.isEmpty());
    if (!server.isEmpty()) {
        m_serverField->setText(server);
        m_serverField->home(false);
        m_userField->setText(m_services.defaults->string(QString::fromLatin1(Account::serverUserKey)).value_or(QString()));
    }
}

void GuideWindow::signIn()
{
    namespace Account = Platform::Cloud::CloudAccount;
    // One check at a time: the Enter key of the password field does not wait for the button.
    if (!m_signInButton->isEnabled())
        return;
    // Credentials typed into the address would be kept with it in the settings: they never are.
    const QUrl url = QUrl(m_serverField->text().trimmed(), QUrl::StrictMode).adjusted(QUrl::RemoveUserInfo);
    const QString user = m_userField->text().trimmed();
    const QString password = m_passwordField->text();
    if (!url.isValid() || url.host().isEmpty() || !Account::acceptsServerURL(url)) {
        m_answer->setText(QStringLiteral("Use an address that starts with https:// (http:// only on this computer)."));
        return;
    }
    if (user.isEmpty() || password.isEmpty()) {
        m_answer->setText(QStringLiteral("Enter your user name and password."));
        return;
    }
    const QString database =
        m_services.defaults->string(QString::fromLatin1(Account::serverDatabaseKey)).value_or(QString());
    const auto location = Platform::Cloud::CloudLocation::server(url, user, database);
    m_passwordField->clear();
    // A sign-out while the server answers would be undone by a welcome answer.
    m_signInButton->setEnabled(false);
    m_signOutButton->setEnabled(false);
    finishSignIn(QPointer<GuideWindow>(this), location, user, password);
}

QCoro::Task<> GuideWindow::finishSignIn(QPointer<GuideWindow> window, Platform::Cloud::CloudLocation location,
                                        QString user, QString password)
{
    namespace Account = Platform::Cloud::CloudAccount;
    // The check's own copy: the window may go while the server answers.
    const auto check = window->m_services.checkSignIn;
    QCoro::Task<Account::ServerSignInCheck> asked =
        check ? check(location, password) : Account::checkServerSignIn(location, password);
    const Account::ServerSignInCheck checked = co_await std::move(asked);
    if (!window)
        co_return;
    window->m_signInButton->setEnabled(true);
    window->m_signOutButton->setEnabled(true);
    if (checked.problem != Platform::Cloud::ServerProblem::none || !checked.userRecordName) {
        window->m_answer->setText(signInProblemText(checked.problem == Platform::Cloud::ServerProblem::none
                                                        ? Platform::Cloud::ServerProblem::signInRefused
                                                        : checked.problem));
        co_return;
    }
    try {
        Account::keepServerSignIn(*window->m_services.defaults, location, password, *checked.userRecordName);
    } catch (const std::exception&) {
        window->m_answer->setText(QStringLiteral("The password could not be kept in your keyring. Nothing was changed."));
        co_return;
    }
    if (window->m_services.afterSigning)
        window->m_services.afterSigning();
    window->showCloudAccount();
    window->m_answer->setText(QStringLiteral("Signed in as %1.").arg(user));
}

void GuideWindow::signOut()
{
    try {
        Platform::Cloud::CloudAccount::forgetServerSignIn(*m_services.defaults);
        m_answer->setText(QStringLiteral("Signed out of the sync server."));
    } catch (const std::exception&) {
        m_answer->setText(QStringLiteral("Signed out, but the password could not be removed from your keyring."));
    }
    m_passwordField->clear();
    if (m_services.afterSigning)
        m_services.afterSigning();
    showCloudAccount();
}

// ---- Opener ---------------------------------------------------------------------------------------------

GuideWindowOpener::GuideWindowOpener(GuidePlaces places, GuideServices services)
    : m_places(std::move(places))
    , m_services(std::move(services))
{
}

GuideWindowOpener::~GuideWindowOpener()
{
    for (auto& [topic, window] : m_windows)
        delete window.data();
}

void GuideWindowOpener::open(SettingsPane pane)
{
    show(guideTopic(pane));
}

void GuideWindowOpener::openMailProgram()
{
    show(GuideTopic::mailProgram);
}

GuideWindow* GuideWindowOpener::window(GuideTopic topic) const
{
    const auto found = m_windows.find(topic);
    return found == m_windows.end() ? nullptr : found->second.data();
}

void GuideWindowOpener::show(GuideTopic topic)
{
    QPointer<GuideWindow>& window = m_windows[topic];
    if (!window)
        window = new GuideWindow(topic, m_places, m_services);
    window->show();
    window->raise();
    window->activateWindow();
}

std::shared_ptr<GuideOpener> makeLiveGuideOpener(AppModel& model)
{
    GuideServices services;
    services.desktop =
        std::make_shared<Platform::Desktop::SystemDesktopEffects>(QStringLiteral("halvorn"), QStringLiteral("Halvorn"));
    if (!model.isDemo())
        services.permissions = std::make_shared<SystemPermissions>();
    services.afterAsking = [weak = QPointer<AppModel>(&model)] {
        if (weak)
            weak->refreshConnections();
    };
    // The demo keeps its cloud in memory: it signs in to nothing.
    if (!model.isDemo()) {
        services.defaults = Platform::UserDefaults::standard(appFolders());
        services.afterSigning = [weak = QPointer<AppModel>(&model)] {
            if (!weak)
                return;
            weak->followCloudAccount();
            weak->refreshConnections();
        };
    }
    GuidePlaces places = GuidePlaces::live();
    places.demo = model.isDemo();
    return std::make_shared<GuideWindowOpener>(std::move(places), std::move(services));
}

} // namespace Halvorn
