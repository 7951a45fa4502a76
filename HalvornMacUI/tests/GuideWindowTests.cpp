#include "DemoModelHome.h"
#include "TextFit.h"

#include <HalvornMacUI/guides/GuideOpener.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornSystem/PermissionProbe.h>
#include <HalvornSystem/SystemPermissions.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformDesktop/DesktopEffects.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Shadow.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::View::TextView;

namespace {

// Records what the guides ask of the desktop.
class GuideRecordingDesktop final : public Platform::Desktop::DesktopEffects {
public:
    bool openURL(const QUrl& url) override
    {
        urls.push_back(url);
        return true;
    }
    bool revealFile(const QString& path) override
    {
        revealed.push_back(path);
        return true;
    }
    std::optional<QString> setLoginItem(const QString&) override { return std::nullopt; }

    std::vector<QUrl> urls;
    QStringList revealed;
};

GuidePlaces guideTestPlaces(const QString& root)
{
    GuidePlaces places;
    places.home = root + QStringLiteral("/home");
    places.contactsFolder = root + QStringLiteral("/data/Halvorn/contacts");
    places.calendarsFolder = root + QStringLiteral("/data/Halvorn/calendars");
    places.cloudDatabaseDefault = root + QStringLiteral("/data/Halvorn/CloudDatabase.sqlite");
    places.cloudDatabase = places.cloudDatabaseDefault;
    return places;
}

std::vector<QAbstractButton*> guideButtons(const QWidget* window, const QString& title)
{
    std::vector<QAbstractButton*> found;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->text() == title)
            found.push_back(button);
    return found;
}

QStringList guideTexts(const QWidget* window)
{
    QStringList texts;
    for (const TextView* text : window->findChildren<TextView*>())
        texts.push_back(text->text());
    return texts;
}

// Hands the main thread's events on until the window has its answer; the request runs on a worker
// thread and answers through the event loop.
void waitForGuideAnswer(const GuideWindow* window)
{
    QElapsedTimer limit;
    limit.start();
    while (window->isAsking() && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_FALSE(window->isAsking());
}

struct GuideCase {
    const char* name;
    GuideTopic topic;
    QString title;
    QStringList places; // relative to the test's root
    bool asksAgain;
};

class GuideWindows : public ::testing::TestWithParam<GuideCase> {};

TEST_P(GuideWindows, SayWhereHalvornReadsAndOpenEachFolder)
{
    const GuideCase& c = GetParam();
    QTemporaryDir root;
    auto desktop = std::make_shared<GuideRecordingDesktop>();
    GuideServices services;
    services.desktop = desktop;
    services.permissions = std::make_shared<SystemPermissions>(
        Platform::ContactStore::Configuration{root.filePath(QStringLiteral("contacts")), root.filePath(QStringLiteral("c.json"))},
        Platform::EventStore::Configuration{{root.filePath(QStringLiteral("calendars"))}, root.filePath(QStringLiteral("e.json")), {}});
    GuideWindowOpener opener(guideTestPlaces(root.path()), services);
    if (c.topic == GuideTopic::mailProgram)
        opener.openMailProgram();
    else
        for (SettingsPane pane : Platform::allCases<SettingsPane>())
            if (guideTopic(pane) == c.topic)
                opener.open(pane);
    GuideWindow* window = opener.window(c.topic);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window) << "a window to screen readers, not a pane";
    EXPECT_EQ(window->windowTitle(), c.title);
    const QStringList texts = guideTexts(window);
    QStringList expected;
    for (const QString& place : c.places)
        expected.push_back(root.path() + place);
    for (const QString& place : expected)
        EXPECT_TRUE(texts.contains(place)) << place.toStdString();

    const auto reveal = guideButtons(window, QStringLiteral("Open folder"));
    ASSERT_EQ(reveal.size(), static_cast<std::size_t>(expected.size()));
    for (QAbstractButton* button : reveal)
        button->click();
    EXPECT_EQ(desktop->revealed, expected);
    EXPECT_TRUE(desktop->urls.empty()) << "no address is ever opened";
    EXPECT_EQ(guideButtons(window, QStringLiteral("Ask again")).size(), c.asksAgain ? 1u : 0u);

    // Asking again for the same topic shows the same window.
    if (c.topic == GuideTopic::mailProgram)
        opener.openMailProgram();
    EXPECT_EQ(opener.window(c.topic), window);
}

INSTANTIATE_TEST_SUITE_P(
    Topics, GuideWindows,
    ::testing::Values(
        GuideCase{"FileAccess", GuideTopic::fileAccess, QStringLiteral("Reading Messages and Mail"),
                  {QStringLiteral("/home/Library/Messages/chat.db"), QStringLiteral("/home/Library/Mail")}, false},
        GuideCase{"Contacts", GuideTopic::contacts, QStringLiteral("Reading Contacts"),
                  {QStringLiteral("/data/Halvorn/contacts")}, true},
        GuideCase{"Calendars", GuideTopic::calendars, QStringLiteral("Reading Calendars"),
                  {QStringLiteral("/data/Halvorn/calendars")}, true},
        GuideCase{"CloudAccount", GuideTopic::cloudAccount, QStringLiteral("Cloud Database"),
                  {QStringLiteral("/data/Halvorn/CloudDatabase.sqlite")}, false},
        GuideCase{"MailProgram", GuideTopic::mailProgram, QStringLiteral("Downloading Mail"),
                  {QStringLiteral("/home/Library/Mail")}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GuideWindows, TheCloudGuideNamesItsSettingAndWhetherSharingIsOn)
{
    QTemporaryDir root;
    GuidePlaces places = guideTestPlaces(root.path());
    places.cloudDatabase.reset();
    GuideWindow off(GuideTopic::cloudAccount, places, {});
    const QStringList texts = guideTexts(&off);
    EXPECT_TRUE(texts.filter(QStringLiteral("\u201CCloudDatabasePath\u201D")).size() >= 1);
    EXPECT_TRUE(texts.contains(QStringLiteral("Sharing is off: \u201CCloudDatabasePath\u201D holds no full path.")));
    places.cloudDatabase = QStringLiteral("/srv/shared/Halvorn.sqlite");
    GuideWindow on(GuideTopic::cloudAccount, places, {});
    EXPECT_TRUE(guideTexts(&on).contains(QStringLiteral("In use now: /srv/shared/Halvorn.sqlite")));
}

// The demo keeps its cloud in memory: its guide names no file as the one in use, whatever the user's
// own settings hold.
TEST(GuideWindows, TheDemosCloudGuideSaysItUsesNoCloudDatabase)
{
    TestSupportMac::DemoModelHome home(Platform::Date(1'772'614'200.0));
    const std::unique_ptr<AppModel> model = home.start();
    const std::shared_ptr<GuideOpener> opener = makeLiveGuideOpener(*model);
    auto* guides = dynamic_cast<GuideWindowOpener*>(opener.get());
    ASSERT_NE(guides, nullptr);
    guides->open(SettingsPane::cloudAccount);
    GuideWindow* window = guides->window(GuideTopic::cloudAccount);
    ASSERT_NE(window, nullptr);
    const QStringList texts = guideTexts(window);
    EXPECT_TRUE(texts.filter(QStringLiteral("In use now")).isEmpty()) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("The demo keeps its tasks in memory and uses no cloud database.")))
        << texts.join(u'|').toStdString();
}

// The Messages and Mail guides say where Halvorn looks and what it found there, or why it reads
// nothing at all.
TEST(GuideWindows, TheFileGuidesSayWhatTheyFound)
{
    QTemporaryDir root;
    GuidePlaces places = guideTestPlaces(root.path());
    const QString messages = root.path() + QStringLiteral("/home/Library/Messages");
    const QString mail = root.path() + QStringLiteral("/home/Library/Mail");
    const auto texts = [&](GuideTopic topic) {
        GuideWindow window(topic, places, {});
        return guideTexts(&window);
    };
    const QString noChats = QStringLiteral("No chat.db in %1.").arg(messages);
    const QString noIndex = QStringLiteral("No Envelope Index in %1.").arg(mail);
    EXPECT_TRUE(texts(GuideTopic::fileAccess).contains(noChats));
    EXPECT_TRUE(texts(GuideTopic::fileAccess).contains(noIndex));
    EXPECT_TRUE(texts(GuideTopic::mailProgram).contains(noIndex));
    EXPECT_FALSE(texts(GuideTopic::mailProgram).contains(noChats));
    EXPECT_TRUE(texts(GuideTopic::fileAccess).filter(QStringLiteral("\u201CSourceHomePath\u201D")).size() == 1)
        << "the setting that names another folder";

    QDir().mkpath(messages);
    QFile(messages + QStringLiteral("/chat.db")).open(QIODevice::WriteOnly);
    const QString index = mail + QStringLiteral("/V10/MailData/Envelope Index");
    QDir().mkpath(QFileInfo(index).absolutePath());
    QFile(index).open(QIODevice::WriteOnly);
    EXPECT_TRUE(texts(GuideTopic::fileAccess).contains(QStringLiteral("Found chat.db.")));
    EXPECT_TRUE(texts(GuideTopic::fileAccess).contains(QStringLiteral("Found the Envelope Index at %1.").arg(index)));
    EXPECT_TRUE(texts(GuideTopic::mailProgram).contains(QStringLiteral("Found the Envelope Index at %1.").arg(index)));

    // A window shown again says what is there by then.
    {
        GuideWindow window(GuideTopic::mailProgram, places, {});
        QFile::remove(index);
        window.show();
        EXPECT_TRUE(guideTexts(&window).contains(noIndex));
    }

    places.sourceRefusal = QStringLiteral("Not read: \u201CSourceHomePath\u201D holds \u201Cmac\u201D, not a full path.");
    const QStringList refused = texts(GuideTopic::fileAccess);
    EXPECT_EQ(refused.filter(*places.sourceRefusal).size(), 2) << refused.join(u'|').toStdString();
    EXPECT_FALSE(refused.contains(QStringLiteral("Found chat.db.")));
}

// The live guides look where the setting says, as the probe and the readers do.
TEST(GuideWindows, TheLivePlacesAreUnderTheFolderTheSettingNames)
{
    Platform::UserDefaults::setArguments(
        {QStringLiteral("Halvorn"), QStringLiteral("-SourceHomePath"), QStringLiteral("relative/mac")});
    const GuidePlaces refused = GuidePlaces::live();
    Platform::UserDefaults::setArguments({QStringLiteral("Halvorn"), QStringLiteral("-SourceHomePath"), QDir::tempPath()});
    const GuidePlaces named = GuidePlaces::live();
    Platform::UserDefaults::setArguments({});
    EXPECT_EQ(named.home, QDir::tempPath());
    EXPECT_EQ(named.sourceRefusal, std::nullopt);
    EXPECT_EQ(named.messagesDatabase(), QDir::tempPath() + QStringLiteral("/Library/Messages/chat.db"));
    EXPECT_EQ(refused.sourceRefusal,
              QStringLiteral("Not read: \u201CSourceHomePath\u201D holds \u201Crelative/mac\u201D, not a full path."));
}

// What a user would see cut in a window: texts whose lines do not fit their widget, and widgets
// reaching out of the widget that holds them (a card cut at its bottom), each as "what: how".
std::vector<std::string> cutParts(const QWidget* window)
{
    std::vector<std::string> faults = Platform::View::Testing::textFaults(window, TestSupportMac::designedCuts());
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        // Layers drawn around a widget (its shadow) lie beyond it by design.
        if (!widget->isVisibleTo(window) || widget->isWindow() || dynamic_cast<const Platform::View::SurfaceLayer*>(widget))
            continue;
        const QString name = widget->accessibleName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->accessibleName();
        if (const auto* text = qobject_cast<const TextView*>(widget); text && text->height() < text->heightForWidth(text->width()))
            faults.push_back(name.toStdString() + ": " + std::to_string(text->height()) + " high for " + std::to_string(text->heightForWidth(text->width())));
        // What a view scrolls lies beyond the view by design.
        const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()->parentWidget());
        const bool scrolled = area && area->viewport() == widget->parentWidget();
        if (!scrolled && !widget->parentWidget()->rect().contains(widget->geometry()))
            faults.push_back(QStringLiteral("%1: reaches out of its holder %2 (%3,%4 %5x%6 in %7x%8)")
                                 .arg(name, QString::fromLatin1(widget->parentWidget()->metaObject()->className()))
                                 .arg(widget->x()).arg(widget->y()).arg(widget->width()).arg(widget->height())
                                 .arg(widget->parentWidget()->width()).arg(widget->parentWidget()->height())
                                 .toStdString());
    }
    return faults;
}

class GuideLargeText : public ::testing::TestWithParam<GuideTopic> {};

// A screen with room for every guide at the largest text, so that what is checked is the height the
// texts need, not the screen's.
void onATallScreen(QWidget* window)
{
    Platform::View::Environment::set(window, guideScreenArea, std::optional<QRect>(QRect(0, 0, 1280, 4000)));
}

// A guide already open when the user picks the largest text grows with its texts: every paragraph and
// path stays whole, and the cards hold what they show.
TEST_P(GuideLargeText, KeepsEveryTextWholeWhenTheTextGrows)
{
    QTemporaryDir root;
    GuideWindow window(GetParam(), guideTestPlaces(root.path()), {});
    onATallScreen(&window);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(cutParts(&window), std::vector<std::string>{});
    const int openedAt = window.height();
    Platform::View::Environment::set(&window, Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    for (const std::string& fault : cutParts(&window))
        ADD_FAILURE() << fault;
    // It grows as far as its texts need at its width, and no further.
    EXPECT_LE(window.height(), std::max(openedAt, window.layout()->totalHeightForWidth(window.width())));
}

// Made narrow and then widened, as a window is while it is placed, it ends as tall as its texts need at
// its last width: the height a narrow pass asked for does not stay.
TEST_P(GuideLargeText, NeedsNoMoreHeightOnceWidenedAgain)
{
    QTemporaryDir root;
    GuideServices services;
    services.defaults = Platform::UserDefaults::inMemory();
    GuideWindow window(GetParam(), guideTestPlaces(root.path()), services);
    onATallScreen(&window);
    Platform::View::Environment::set(&window, Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    window.show();
    QCoreApplication::processEvents();
    window.resize(window.minimumWidth(), window.height());
    QCoreApplication::processEvents();
    window.resize(480, window.height());
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    EXPECT_EQ(window.height(), window.layout()->totalHeightForWidth(window.width()));
    for (const std::string& fault : cutParts(&window))
        ADD_FAILURE() << fault;
}

// On a screen too short for it, a guide opens no taller than the screen's room, the largest text
// included: its text scrolls above its buttons, and every button can be reached. Back at the default
// size it follows its texts down again.
TEST_P(GuideLargeText, OpensNoTallerThanItsScreenAndScrollsInstead)
{
    QTemporaryDir root;
    GuideServices services;
    services.defaults = Platform::UserDefaults::inMemory();
    services.permissions = std::make_shared<SystemPermissions>(
        Platform::ContactStore::Configuration{root.filePath(QStringLiteral("contacts")), root.filePath(QStringLiteral("c.json"))},
        Platform::EventStore::Configuration{{root.filePath(QStringLiteral("calendars"))}, root.filePath(QStringLiteral("e.json")), {}});
    const QRect screen(0, 40, 1280, 700);
    GuideWindow window(GetParam(), guideTestPlaces(root.path()), services);
    Platform::View::Environment::set(&window, guideScreenArea, std::optional<QRect>(screen));
    window.show();
    QCoreApplication::processEvents();
    // Opened at the default size, then the text grows to the largest.
    Platform::View::Environment::set(&window, Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    ASSERT_GT(window.layout()->totalHeightForWidth(window.width()), screen.height()) << "the texts need more than the screen";
    EXPECT_LE(window.frameGeometry().height(), screen.height());
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr) << "nothing scrolls";
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    for (const std::string& fault : cutParts(&window))
        ADD_FAILURE() << fault;
    // Every button lies in the window, those in the text once scrolled to.
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window))
            continue;
        const std::string what = button->text().toStdString();
        if (scroll->widget()->isAncestorOf(button)) {
            scroll->ensureWidgetVisible(button, 0, 0);
            const QRect inView(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << what << " cannot be scrolled to";
        }
        const QRect inWindow(button->mapTo(&window, QPoint(0, 0)), button->size());
        if (!scroll->widget()->isAncestorOf(button)) {
            EXPECT_TRUE(window.rect().contains(inWindow)) << what << " lies outside the window";
        }
    }
    // Back at the default size the texts fit, and the window follows them down.
    // The texts of the cards shrink a pass after the others: the window follows each of them.
    Platform::View::Environment::set(&window, Platform::View::typeSize, Platform::View::TypeSize::large);
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents();
    EXPECT_EQ(window.height(), window.layout()->totalHeightForWidth(window.width()));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisibleTo(&window)) << "the bar stays beside a text that fits";
    EXPECT_EQ(scroll->widget()->width(), window.width());
}

// Shown in another widget, as the pictures show it, a guide takes the height its text needs: the
// text does not scroll, and no scroll bar narrows it, though the first passes gave it less.
TEST_P(GuideLargeText, ShownInAWidgetTakesAllItsTextNeedsWithoutAScrollBar)
{
    QTemporaryDir root;
    Platform::View::Testing::Harness shown(Platform::Date(1'700'000'000.0), QSize(480, 200));
    shown.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    auto* guide = new GuideWindow(GetParam(), guideTestPlaces(root.path()), {});
    guide->setWindowFlags(Qt::Widget);
    shown.setContent(guide);
    shown.settle();
    EXPECT_EQ(guide->height(), guide->layout()->totalHeightForWidth(guide->width()));
    auto* scroll = guide->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisibleTo(guide));
    EXPECT_EQ(scroll->widget()->width(), guide->width());
    for (const std::string& fault : cutParts(guide))
        ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Topics, GuideLargeText,
                         ::testing::Values(GuideTopic::fileAccess, GuideTopic::contacts, GuideTopic::calendars,
                                           GuideTopic::cloudAccount, GuideTopic::mailProgram),
                         [](const auto& info) { return GuideWindow::title(info.param).remove(QLatin1Char(' ')).toStdString(); });

struct AskCase {
    const char* name;
    GuideTopic topic;
    const char* folder;
};

class GuideAskAgain : public ::testing::TestWithParam<AskCase> {};

TEST_P(GuideAskAgain, GrantsOnceTheFolderExistsAndReadsTheLinesAgain)
{
    const AskCase& c = GetParam();
    QTemporaryDir root;
    const QString contacts = root.filePath(QStringLiteral("contacts"));
    const QString calendars = root.filePath(QStringLiteral("calendars"));
    auto permissions = std::make_shared<SystemPermissions>(
        Platform::ContactStore::Configuration{contacts, root.filePath(QStringLiteral("contacts-access.json"))},
        Platform::EventStore::Configuration{{calendars}, root.filePath(QStringLiteral("calendar-access.json")), {}});
    const auto state = [&] { return c.topic == GuideTopic::contacts ? permissions->contacts() : permissions->calendar(); };
    int refreshed = 0;
    GuideServices services;
    services.desktop = std::make_shared<GuideRecordingDesktop>();
    services.permissions = permissions;
    services.afterAsking = [&refreshed] { ++refreshed; };
    GuidePlaces places = guideTestPlaces(root.path());
    places.contactsFolder = contacts;
    places.calendarsFolder = calendars;
    GuideWindow window(c.topic, places, services);
    window.show();
    const auto ask = guideButtons(&window, QStringLiteral("Ask again"));
    ASSERT_EQ(ask.size(), 1u);

    // Refused while the folder is missing, as at setup.
    ask.front()->click();
    waitForGuideAnswer(&window);
    EXPECT_EQ(state(), PermissionState::denied);
    EXPECT_EQ(window.answer(), QStringLiteral("Still not allowed: the folder is missing or cannot be read."));
    EXPECT_EQ(refreshed, 1);

    ASSERT_TRUE(QDir().mkpath(root.filePath(QString::fromLatin1(c.folder))));
    ask.front()->click();
    waitForGuideAnswer(&window);
    EXPECT_EQ(state(), PermissionState::granted);
    EXPECT_EQ(window.answer(), QStringLiteral("Halvorn may read the folder now."));
    EXPECT_EQ(refreshed, 2);
}

INSTANTIATE_TEST_SUITE_P(Topics, GuideAskAgain,
                         ::testing::Values(AskCase{"Contacts", GuideTopic::contacts, "contacts"},
                                           AskCase{"Calendars", GuideTopic::calendars, "calendars"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuideAskAgain, AWindowClosedBeforeTheAnswerIsLeftAlone)
{
    QTemporaryDir root;
    auto permissions = std::make_shared<SystemPermissions>(
        Platform::ContactStore::Configuration{root.path(), root.filePath(QStringLiteral("contacts-access.json"))},
        Platform::EventStore::Configuration{{root.path()}, root.filePath(QStringLiteral("calendar-access.json")), {}});
    int refreshed = 0;
    GuideServices services;
    services.permissions = permissions;
    services.afterAsking = [&refreshed] { ++refreshed; };
    auto* window = new GuideWindow(GuideTopic::contacts, guideTestPlaces(root.path()), services);
    guideButtons(window, QStringLiteral("Ask again")).front()->click();
    delete window;
    QElapsedTimer limit;
    limit.start();
    while (refreshed == 0 && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(permissions->contacts(), PermissionState::granted);
}

} // namespace
