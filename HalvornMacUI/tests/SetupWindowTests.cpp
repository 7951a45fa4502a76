/*
 * Tests the onboarding window at three levels: plain rules given as tables, the real view driven
 * through a harness over scripted fakes, and rendered pictures with layout checks. The window
 * fixture builds a model from a set of parts, opens a view on it, and each test then changes a
 * fake's field and makes the window look again by a click or an activation signal. Stored defaults
 * and parts are set before the model is built, because the model receives them in its constructor.
 * Teardown removes the view before the model it refers to.
 */
#include "AccessibleControls.h"

#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/gate/GateScreens.h>
#include <HalvornMacUI/setup/OnboardingFlow.h>
#include <HalvornMacUI/setup/OnboardingView.h>
#include <HalvornMacUI/setup/SetupComponents.h>
#include <HalvornMacUI/setup/SetupPages.h>
#include <HalvornMacUI/setup/SetupRail.h>
#include <HalvornMacUI/setup/SystemOnboardingProbe.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PrivacyText.h>
#include <HalvornSystem/SystemPermissions.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/TickButton.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/effects/RewardCenter.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <PlatformCloud/CloudAccount.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Motion.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>
#include <TestSupport/Oracle.h>

#include "TextFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <PlatformView/FocusRing.h>
#include <QDir>
#include <QFileInfo>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <QCoroTask>

#include <cstdlib>
#include <map>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// One fixed instant feeds the harness, the virtual scheduler, the model's clock and the dates of
// the test messages. A message dated setupStart minus 60 seconds is therefore one minute old in a
// run on any day.
const Date setupStart(1'774'440'000.0);

// ---------------------------------------------------------------------------------------------
// The rules, without widgets.

struct SetupRailCase {
    const char* name;
    // No value means that no step is left, which the rail shows as five done rows.
    std::optional<OnboardingStep> current;
    // Expected states in the order of allOnboardingSteps; entry i belongs to the row of step i.
    std::array<SetupRail::Progress, 5> progress;
};

class SetupRailProgressTable : public ::testing::TestWithParam<SetupRailCase> {};

// Checks the rail's static functions without building a widget. For each row, the state follows
// from the row's step and the current step, and both the spoken label and the identifier are
// compared as whole strings.
TEST_P(SetupRailProgressTable, EachRowIsDoneCurrentOrLaterWithItsLabelAndIdentifier)
{
    const SetupRailCase& c = GetParam();
    // The suffixes are not consecutive: the fifth row ends in ".6", so they are listed here and
    // cannot be computed from the loop index.
    static const std::array<const char*, 5> suffixes{".1", ".2", ".3", ".4", ".6"};
    // The last title goes through the word table, because the rail shows it in this desktop's
    // words. The other four are expected exactly as written here.
    static const std::array<QString, 5> titles{"What Halvorn reads", "Messages and Mail access", "Apple Mail",
                                               "Contacts and Calendar", PlatformWords::replaced(u"iCloud and iPhone")};
    // The loop runs over the steps while titles, suffixes and the expected states are arrays of
    // five. A step added to the list needs an entry in each of them.
    for (std::size_t i = 0; i < allOnboardingSteps.size(); ++i) {
        const OnboardingStep step = allOnboardingSteps[i];
        const SetupRail::Progress p = SetupRail::progress(step, c.current);
        EXPECT_EQ(p, c.progress[i]) << titles[i].toStdString();
        const char* state = p == SetupRail::Progress::done      ? "done"
                            : p == SetupRail::Progress::current ? "current step"
                                                                : "not yet";
        // The label joins title and state with a comma: with mail as the current step, the row at
        // index 2 reads "Apple Mail, current step" and the one before it "Messages and Mail
        // access, done".
        EXPECT_EQ(SetupRail::rowLabel(step, p), titles[i] + QStringLiteral(", ") + QString::fromUtf8(state));
        EXPECT_EQ(SetupRail::rowIdentifier(step), QStringLiteral("onboarding.stepRow") + QString::fromLatin1(suffixes[i]));
    }
}

using RailP = SetupRail::Progress;
// Rows before the current step are done and rows after it are later. With mail current, index 2 of
// the five, the expectation is two done, one current and two later; with no current step nothing
// is left to do, so all five are done.
INSTANTIATE_TEST_SUITE_P(
    Steps, SetupRailProgressTable,
    ::testing::Values(SetupRailCase{"none", std::nullopt, {RailP::done, RailP::done, RailP::done, RailP::done, RailP::done}},
                      SetupRailCase{"privacy", OnboardingStep::privacy, {RailP::current, RailP::later, RailP::later, RailP::later, RailP::later}},
                      SetupRailCase{"mail", OnboardingStep::mail, {RailP::done, RailP::done, RailP::current, RailP::later, RailP::later}},
                      SetupRailCase{"cloud", OnboardingStep::iCloud, {RailP::done, RailP::done, RailP::done, RailP::done, RailP::current}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs all four combinations of the two switches. Only effects on with reduced motion off gives a
// duration; the other three must return an animation of length zero, which makes the row change at
// once.
TEST(SetupRailMotion, OnlyPlayfulMotionWithoutReducedMotionEasesOutOverAQuarterSecond)
{
    struct Case {
        bool effects;
        bool reduce;
        double duration;
    };
    for (const Case c : {Case{true, false, 0.25}, Case{true, true, 0}, Case{false, false, 0}, Case{false, true, 0}}) {
        const Platform::View::Animation a = SetupRail::rowAnimation(c.effects, c.reduce);
        EXPECT_DOUBLE_EQ(a.totalDuration(), c.duration) << c.effects << c.reduce;
        if (c.duration > 0) {
            // 0.125 s is half of the quarter second, so the progress there has to equal the
            // ease-out curve at 0.5. A linear animation of the same length would pass the duration
            // check but fail here.
            EXPECT_NEAR(a.progress(0.125), Platform::View::easeOut.value(0.5), 1e-9);
        }
    }
}

struct SetupMailLinesCase {
    const char* name;
    // No value stands for a download state that is not known, which is different from a known
    // state with zero recent emails. Both give no block.
    std::optional<MailDownloadProgress> download;
    // No value means that the page shows no download block at all.
    std::optional<QString> line;
    // Whether the line that lets the user go on early is expected below the first one.
    bool continues;
};

class SetupMailLinesTable : public ::testing::TestWithParam<SetupMailLinesCase> {};

// Calls mailDownloadLines directly. The presence of the block is checked first, then its text, its
// two counts and the optional second line.
TEST_P(SetupMailLinesTable, TheBlockShowsOnlyForRecentMailAndAsksToContinueBelowFourFifths)
{
    const SetupMailLinesCase& c = GetParam();
    const std::optional<MailDownloadLines> lines = mailDownloadLines(c.download);
    // A fatal check, since the lines below dereference both values. After it, either both are
    // present or both are absent, and the absent case ends the test in the next statement.
    ASSERT_EQ(lines.has_value(), c.line.has_value());
    if (!lines)
        return;
    EXPECT_EQ(lines->line, *c.line);
    // A row that expects a line must also give a download, because its counts are read here
    // through the optional.
    EXPECT_EQ(lines->withBody, c.download->withBody);
    EXPECT_EQ(lines->recent, c.download->recent);
    ASSERT_EQ(lines->continueLine.has_value(), c.continues);
    if (c.continues) {
        EXPECT_EQ(*lines->continueLine,
                  QStringLiteral("You can continue now. Halvorn waits up to a day for each email to finish downloading."));
    }
}

// The first number is the recent emails and the second those with a body. 150 of 200 is 0.75 and
// 159 of 200 is 0.795, both under four fifths, so the counts and the second line show; 160 of 200
// is exactly 0.8 and already counts as downloaded. {0, 0} gives no block, so a share of zero
// emails is never worked out for the user.
INSTANTIATE_TEST_SUITE_P(
    Downloads, SetupMailLinesTable,
    ::testing::Values(
        SetupMailLinesCase{"threeQuarters", MailDownloadProgress{200, 150},
                           QStringLiteral("Mail has downloaded 150 of 200 recent emails."), true},
        SetupMailLinesCase{"fourFifths", MailDownloadProgress{200, 160}, QStringLiteral("Mail has downloaded your recent email."),
                           false},
        SetupMailLinesCase{"justBelow", MailDownloadProgress{200, 159},
                           QStringLiteral("Mail has downloaded 159 of 200 recent emails."), true},
        SetupMailLinesCase{"nothingRecent", MailDownloadProgress{0, 0}, std::nullopt, false},
        SetupMailLinesCase{"unread", std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A health that is unknown or ok has no message; the other four each have their own text. The
// strings are compared whole, so a change of wording in the product needs the same change here.
TEST(SetupMailHealth, EachHealthThatKeepsTheStepOpenHasItsMessage)
{
    const std::vector<std::pair<std::optional<ReaderHealth>, std::optional<QString>>> cases{
        {std::nullopt, std::nullopt},
        {ReaderHealth::ok, std::nullopt},
        {ReaderHealth::noAccess, QStringLiteral("Halvorn can't open Mail's data. Check that your user can read the Library/Mail folder it reads from.")},
        {ReaderHealth::notSetUp, QStringLiteral("Halvorn can't find Mail's data yet. Set \u201CSourceHomePath\u201D to the home folder, copied or mounted here, of the computer where you use Apple Mail.")},
        {ReaderHealth::formatNotRecognised, QStringLiteral("This version of Mail isn't supported yet. Update Halvorn.")},
        {ReaderHealth::nothingFound,
         QStringLiteral("Halvorn can't see any mail from the last 14 days yet. Leave Mail open while it downloads.")},
    };
    for (const auto& [health, message] : cases)
        EXPECT_EQ(mailHealthMessage(health), message);
}

// One history of step changes around the window's first showing, with the number of times the
// closing effect may play over all of it.
struct SetupEffectCase {
    const char* name;
    // Steps the window sees change before it is first shown, then the step at the first showing,
    // then the changes while it is open.
    std::vector<std::optional<OnboardingStep>> beforeShowing;
    // The step handed to firstShown; from here on the watch has something to compare later changes
    // with.
    std::optional<OnboardingStep> atShowing;
    std::vector<std::optional<OnboardingStep>> whileOpen;
    int effects;
};

class SetupEffectTable : public ::testing::TestWithParam<SetupEffectCase> {};

// Replays the history against a bare SetupStepWatch. changed() answers whether this change should
// play the effect, so adding up the true answers gives the number of plays, and a second play
// would show as 2.
TEST_P(SetupEffectTable, TheEffectPlaysOnlyWhenARememberedStepTurnsIntoNone)
{
    const SetupEffectCase& c = GetParam();
    SetupStepWatch watch;
    int effects = 0;
    for (const auto& step : c.beforeShowing)
        effects += watch.changed(step) ? 1 : 0;
    // Must come between the two loops: it marks the moment the window appears. Answers given
    // before it are counted too, and the table expects them to be false.
    watch.firstShown(c.atShowing);
    for (const auto& step : c.whileOpen)
        effects += watch.changed(step) ? 1 : 0;
    EXPECT_EQ(effects, c.effects);
}

using WatchS = OnboardingStep;
// In walkToTheEnd the watch remembers privacy, four moves between real steps answer false and the
// move from iCloud to none answers true, so the sum is 1. In openedAfterSetup none follows none,
// and in changesBeforeShowingDoNotCount the move from mail to none happens before the showing, so
// both give 0. Going backwards does not use up the effect: backwardsThenDone still gives 1.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SetupEffectTable,
    ::testing::Values(
        SetupEffectCase{"walkToTheEnd", {}, WatchS::privacy, {WatchS::fullDiskAccess, WatchS::mail, WatchS::contactsAndCalendar, WatchS::iCloud, std::nullopt}, 1},
        SetupEffectCase{"openedAfterSetup", {}, std::nullopt, {std::nullopt}, 0},
        SetupEffectCase{"firstRecheckFinishes", {std::nullopt}, std::nullopt, {}, 0},
        SetupEffectCase{"changesBeforeShowingDoNotCount", {WatchS::mail, std::nullopt}, std::nullopt, {}, 0},
        SetupEffectCase{"backwards", {}, WatchS::mail, {WatchS::fullDiskAccess, WatchS::mail}, 0},
        SetupEffectCase{"backwardsThenDone", {}, WatchS::mail, {WatchS::fullDiskAccess, WatchS::mail, WatchS::contactsAndCalendar, std::nullopt}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupPrivacyPoints, PairSymbolsWithTheStatementInOrder)
{
    const auto points = PrivacyStep::points();
    const QStringList symbols{"eye", "arrow.left.arrow.right", "icloud", "chart.bar"};
    // Fatal, because the loop indexes both lists with the same i. The symbol list has four
    // entries, so another paragraph in the statement needs a symbol here as well.
    ASSERT_EQ(points.size(), PrivacyStatement::paragraphs().size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].first, symbols[static_cast<qsizetype>(i)]);
        EXPECT_EQ(points[i].second, PrivacyStatement::paragraphs()[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// The window, through the harness.

// Answers the setup tests from fields the test sets; the permission requests are recorded and
// answer with `answer`, each deciding its permission.
class SetupScriptedPermissions final : public PermissionProbe {
public:
    PermissionState contacts() const override { return contactsState; }
    PermissionState calendar() const override { return calendarState; }
    // The interface declares the requests const although they change the state, hence the mutable
    // members. The coroutine awaits nothing, so its answer is ready without any work on another
    // thread, unlike the request to the real system in the walk further down.
    QCoro::Task<bool> requestContactsAccess() const override
    {
        asked.push_back(QStringLiteral("contacts"));
        // The state changes together with the answer, as after a real prompt. A refusal leaves
        // denied and not notDetermined, and that is what lets the contacts and calendar step pass
        // when the user says no.
        contactsState = answer ? PermissionState::granted : PermissionState::denied;
        co_return answer;
    }
    QCoro::Task<bool> requestCalendarAccess() const override
    {
        asked.push_back(QStringLiteral("calendar"));
        calendarState = answer ? PermissionState::granted : PermissionState::denied;
        co_return answer;
    }

    mutable PermissionState contactsState = PermissionState::notDetermined;
    mutable PermissionState calendarState = PermissionState::notDetermined;
    // Requests in the order they came, so a test can check that contacts is asked before the
    // calendar and that neither is asked twice.
    mutable QStringList asked;
    // One answer serves both requests; set it before the click on the allow button.
    bool answer = true;
};

// The defaults satisfy no step: no disk access, mail not set up, permissions undecided, no cloud
// account. A walk over a fresh probe therefore stops at each page until the test changes the field
// that page waits for.
class SetupScriptedProbe final : public OnboardingProbe {
public:
    bool hasFullDiskAccess() const override { return fullDiskAccess; }
    ReaderHealth mailHealth() const override { return health; }
    std::optional<MailDownloadProgress> mailDownload() const override { return download; }
    // Hands out a reference to a member, so whoever keeps it depends on the probe staying alive.
    // The fixture holds the probe by shared pointer for the whole test.
    const PermissionProbe& permissions() const override { return permissionAnswers; }
    bool hasICloud() const override { return cloud; }

    bool fullDiskAccess = false;
    ReaderHealth health = ReaderHealth::notSetUp;
    std::optional<MailDownloadProgress> download;
    SetupScriptedPermissions permissionAnswers;
    bool cloud = false;
};

// Takes the place of the code that opens guides: it notes which pane was asked for, in order, and
// counts the requests for the mail program, and opens nothing on the machine running the test.
class SetupRecordingGuides final : public GuideOpener {
public:
    void open(SettingsPane pane) override { panes.push_back(pane); }
    void openMailProgram() override { ++mailProgram; }
    std::vector<SettingsPane> panes;
    int mailProgram = 0;
};

// A live model over fakes and a scripted probe, its defaults in a suite file of their own, and the
// setup window in a harness. The window runs the model's own setup operations.
class SetupWindowFlow : public ::testing::Test {
protected:
    SetupWindowFlow() : harness(setupStart, QSize(640, 560)) {}

    // Fills the parts but does not build the model, so a test can still change defaults, site
    // links or the probe before calling startModel or open.
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid());
        // Both variables are set before the defaults suite is opened below, so that lookups of the
        // XDG base folders from here on land in this test's temporary directories and not in those
        // of the user running it.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        const std::optional<Platform::UserDefaults> suite =
            Platform::UserDefaults::suite(appFolders(), QStringLiteral("com.halvorn.tests.setup-window"));
        // The file path is required as well as the suite, since storedSetup hands it to another
        // program that reads the file directly.
        ASSERT_TRUE(suite.has_value() && suite->filePath().has_value());
        parts.defaults = *suite;
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        // The container, the local store and the contacts are given as functions, not objects.
        // Tests that build a second model from the same parts get new ones from each call and do
        // not share the first model's.
        parts.container = [] { return HalvornStore::makeContainer(true); };
        parts.localStore = [] { return std::make_shared<LocalStore>(QStringLiteral(":memory:")); };
        // The model gets the same object the test keeps, so changing a field of probe later is
        // seen at the next check without touching the model.
        parts.probe = probe;
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.scheduler = timers;
        // The cast gives null when the process runs a plain QCoreApplication, and the life cycle
        // needs the full application; the check below stops before the null is dereferenced.
        auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
        ASSERT_NE(application, nullptr);
        lifeCycle = std::make_unique<Platform::Desktop::LifeCycle>(*application);
        // The reward layer sits on the harness's root and not in the view, so center stays the
        // same when a test opens a second view. The fixture holds a plain pointer and does not
        // delete it.
        center = UI::rewardLayer(harness.root());
    }
    void TearDown() override
    {
        // Replaces the setup view with an empty widget first: the view was built on a reference to
        // the model and must not outlive it.
        harness.setContent(new QWidget);
        model.reset();
        // A finished setup starts the engine, which reads its contacts elsewhere.
        QThreadPool::globalInstance()->waitForDone();
        // Runs after the pool is idle, so that answers the workers posted to this thread are
        // delivered while the fixture's members still exist.
        QCoreApplication::processEvents();
    }

    // Changes to parts or to the stored defaults belong before this call. The new model is
    // constructed before the assignment drops an old one, so a test that wants a second model
    // resets the first beforehand to keep the two from living side by side.
    void startModel()
    {
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(setupStart);
        options.startDate = setupStart;
        options.scheduler = timers;
        model = std::make_unique<AppModel>(parts, nullptr, options);
    }
    OnboardingHooks hooks()
    {
        OnboardingHooks h;
        h.guides = guides;
        h.lifeCycle = lifeCycle.get();
        h.relaunch = [this] { ++relaunches; };
        h.openWindow = [this](const QString& id) { windowActions.push_back(QStringLiteral("open ") + id); };
        h.dismissWindow = [this](const QString& id) { windowActions.push_back(QStringLiteral("dismiss ") + id); };
        return h;
    }
    // The setup keys of the defaults file as python's plistlib reads them, as JSON.
    QJsonObject storedSetup() const
    {
        // Writes pending changes out before another process opens the file; without this the
        // reader could see an older state.
        parts.defaults.synchronize();
        // Reading with plistlib checks the file itself and not just what the defaults object
        // remembers. Keys that are missing from the file are left out of the JSON, and a missing
        // key reads as undefined on the Qt side, so it can't be mistaken for true.
        const TestSupport::ProcessResult result = TestSupport::python(
            QStringLiteral("import json, plistlib, sys\n"
                           "with open(sys.argv[1], 'rb') as f:\n"
                           "    data = plistlib.load(f)\n"
                           "keys = ('onboardingPrivacyAcknowledged', 'onboardingFinished', 'onboardingReported')\n"
                           "print(json.dumps({k: data[k] for k in keys if k in data}))\n"),
            {*parts.defaults.filePath()});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return QJsonDocument::fromJson(result.out).object();
    }
    // Builds the model on first use and keeps an existing one, so tests may prepare their own
    // beforehand. With a forced step the view stays on that page; without one it follows the
    // model. Each call puts a new view in the harness, so widgets found in the previous one must
    // be looked up again.
    OnboardingView* open(std::optional<OnboardingStep> forced = std::nullopt)
    {
        if (!model)
            startModel();
        view = new OnboardingView(*model, forced, hooks());
        harness.setContent(view);
        harness.settle();
        return view;
    }
    // Every step satisfied and setup finished before the model starts; contacts granted, the calendar
    // answered as given.
    void finishedSetup(PermissionState calendar)
    {
        probe->fullDiskAccess = true;
        probe->health = ReaderHealth::ok;
        probe->permissionAnswers.contactsState = PermissionState::granted;
        probe->permissionAnswers.calendarState = calendar;
        probe->cloud = true;
        parts.defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
        parts.defaults.set(QStringLiteral("onboardingFinished"), true);
    }
    // Gives an empty string when there is no page, so a missing page fails the title comparison
    // and does not crash the test.
    QString pageTitle() const { return view->page() ? view->page()->titleText() : QString(); }
    SetupRail::Progress rowProgress(OnboardingStep step) const { return view->rail()->row(step)->progress(); }
    // Sends the signal for the user coming back to the application, which makes the window check
    // the system again, then lets the result settle. Change the probe before calling it.
    void activate()
    {
        emit lifeCycle->applicationBecameActive();
        harness.settle();
    }

    // Members are destroyed in reverse order of declaration, so the two temporary folders declared
    // first are removed last, after everything that may still have files in them.
    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    // Also given to the model's options in startModel, so advancing this scheduler moves the
    // model's timers without real waiting.
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(setupStart);
    std::shared_ptr<SetupScriptedProbe> probe = std::make_shared<SetupScriptedProbe>();
    std::shared_ptr<SetupRecordingGuides> guides = std::make_shared<SetupRecordingGuides>();
    LiveParts parts;
    Harness harness;
    UI::RewardCenter* center = nullptr;
    std::unique_ptr<Platform::Desktop::LifeCycle> lifeCycle;
    std::unique_ptr<AppModel> model;
    OnboardingView* view = nullptr;
    int relaunches = 0;
    // Holds "open" and "dismiss" entries with the window's id in the order they were asked for, so
    // a test can check the order as well as the calls.
    QStringList windowActions;
};

const QString setupCheckAgainId = QString::fromLatin1(Setup::CheckAgain::identifier);

// Goes through all five steps in order and uses both ways of checking again, the button and the
// return to the application. At each stop it looks at the title, and at chosen points at the rail,
// the defaults file and the reward layer.
TEST_F(SetupWindowFlow, WalksEveryStepToTheDonePageAndPlaysTheEffectOnce)
{
    open();
    EXPECT_EQ(view->width(), 640);
    EXPECT_GE(view->height(), 460);
    EXPECT_EQ(pageTitle(), QStringLiteral("What Halvorn reads, and where it goes"));
    EXPECT_EQ(rowProgress(OnboardingStep::privacy), SetupRail::Progress::current);
    EXPECT_FALSE(harness.exists(setupCheckAgainId)) << "the privacy page has no re-check of its own";

    harness.click(QString::fromLatin1(SetupID::understandButton));
    EXPECT_EQ(storedSetup().value(QStringLiteral("onboardingPrivacyAcknowledged")), QJsonValue(true));
    EXPECT_EQ(pageTitle(), QStringLiteral("Let Halvorn read Messages and Mail"));
    EXPECT_EQ(rowProgress(OnboardingStep::privacy), SetupRail::Progress::done);
    EXPECT_EQ(rowProgress(OnboardingStep::fullDiskAccess), SetupRail::Progress::current);

    // A check that finds nothing new must leave the page alone; this click runs while the probe
    // still denies disk access.
    harness.click(setupCheckAgainId);
    EXPECT_EQ(pageTitle(), QStringLiteral("Let Halvorn read Messages and Mail")) << "nothing changed: the page stays";
    probe->fullDiskAccess = true;
    activate();
    EXPECT_EQ(pageTitle(), QStringLiteral("Set up Apple Mail")) << "coming back to the application moved on";
    auto* health = dynamic_cast<Platform::View::TextView*>(harness.find(QString::fromLatin1(SetupID::mailHealth)));
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->text(), QStringLiteral("Halvorn can't find Mail's data yet. Set \u201CSourceHomePath\u201D to the home folder, copied or mounted here, of the computer where you use Apple Mail."));

    // The address of the page is kept so that identity can be compared after the next check. A
    // page rebuilt with the same title would pass a title check, yet would lose the keyboard focus
    // and what the user was reading.
    SetupPage* mailPage = view->page();
    harness.click(setupCheckAgainId);
    EXPECT_EQ(view->page(), mailPage) << "the page is not rebuilt while the step stays";
    probe->health = ReaderHealth::ok;
    harness.click(setupCheckAgainId);
    EXPECT_EQ(pageTitle(), QStringLiteral("Allow Contacts and Calendar"));

    // Refuses both requests. Both must still be made, contacts first, and the step must pass,
    // because it waits for a decision and not for a yes.
    probe->permissionAnswers.answer = false;
    harness.click(QString::fromLatin1(SetupID::allowButton));
    harness.settle();
    EXPECT_EQ(probe->permissionAnswers.asked, (QStringList{"contacts", "calendar"}));
    EXPECT_EQ(pageTitle(), PlatformWords::replaced(u"Sign in to iCloud")) << "refused permissions still pass the step";
    // Four steps have passed by now and no effect has played; moves between two real steps must
    // stay silent.
    EXPECT_TRUE(center->active().empty());

    probe->cloud = true;
    activate();
    EXPECT_EQ(pageTitle(), QStringLiteral("You're all set"));
    for (const OnboardingStep step : allOnboardingSteps)
        EXPECT_EQ(rowProgress(step), SetupRail::Progress::done);
    ASSERT_EQ(center->active().size(), 1u);
    EXPECT_EQ(center->active().front().effect, UI::RewardEffect::cleared);
    EXPECT_EQ(center->active().front().source, UI::RewardSourceID(QStringLiteral("setupDone")));
    // The effect names its origin by an id and not by a widget. This checks that the id leads to
    // the done page's own mark, so the effect starts from there.
    EXPECT_EQ(UI::rewardSourceWidget(UI::RewardSourceID(QStringLiteral("setupDone"))),
              static_cast<SetupDonePage*>(view->page())->mark());

    // Checking again after the end goes from none to none, which must not add a second effect.
    activate();
    EXPECT_EQ(center->active().size(), 1u) << "only the step turning into none plays it";

    harness.click(QString::fromLatin1(SetupID::openHalvornButton));
    // The list also fixes the order: the main window is opened before the setup window is
    // dismissed.
    EXPECT_EQ(windowActions, (QStringList{"open main", "dismiss onboarding"}));
    EXPECT_EQ(storedSetup().value(QStringLiteral("onboardingFinished")), QJsonValue(true));
}

// A new page gives the keyboard its main button (a keyboard user goes on from where the last page's
// button was), and Tab reaches that button before the page's "Check again".
TEST_F(SetupWindowFlow, EachNewPageHasTheFocusOnItsMainButtonAndTabReachesItFirst)
{
    open();
    // QApplication::focusWidget() reports nothing unless one of the application's windows is
    // active, so the root is made active before the click that brings in the new page.
    QApplication::setActiveWindow(harness.root());
    harness.click(QString::fromLatin1(SetupID::understandButton));
    harness.settle();
    ASSERT_EQ(pageTitle(), QStringLiteral("Let Halvorn read Messages and Mail"));
    QWidget* main = harness.find(QString::fromLatin1(SetupID::openSettingsButton));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), main)
        << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

    QWidget* checkAgain = harness.find(setupCheckAgainId);
    ASSERT_NE(checkAgain, nullptr);
    // From the window's first stop, Tab meets the main button before Check again.
    if (QWidget* focusedNow = QApplication::focusWidget())
        focusedNow->clearFocus();
    QWidget* first = nullptr;
    // Stops at whichever of the two buttons comes first, or after 30 presses, so a focus chain
    // that reaches neither ends in a failed check and not in an endless loop.
    for (int step = 0; step < 30 && !first; ++step) {
        // When nothing has the focus the key goes to the root, from where Tab moves into the
        // window.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : harness.root(), Qt::Key_Tab);
        harness.settle();
        if (QApplication::focusWidget() == main || QApplication::focusWidget() == checkAgain)
            first = QApplication::focusWidget();
    }
    EXPECT_EQ(first, main) << "Tab reached " << (first ? first->objectName().toStdString() : "neither");
}

// The rail's rows and every page's buttons are read by a name.
TEST_F(SetupWindowFlow, EveryControlHasAName)
{
    open();
    // Joined into one string and compared with an empty one, so that a failure prints the controls
    // that lack a name and not just a count.
    EXPECT_EQ(TestSupportMac::unnamedControls(harness.root()).join(QStringLiteral("; ")).toStdString(), "");
    harness.click(QString::fromLatin1(SetupID::understandButton));
    harness.settle();
    EXPECT_EQ(TestSupportMac::unnamedControls(harness.root()).join(QStringLiteral("; ")).toStdString(), "") << "the second step";
}

// Proves that nothing happens by comparing the state before and after the click: the page object,
// the rail, the effects, the window actions, the demo's defaults and the files in both temporary
// homes.
TEST_F(SetupWindowFlow, InTheDemoTheContactsAndCalendarButtonAsksNothingAndChangesNothing)
{
    AppModel::Options options;
    options.startDate = setupStart;
    options.scheduler = timers;
    QTemporaryDir demoFolder;
    ASSERT_TRUE(demoFolder.isValid());
    options.demoTemporaryFolder = demoFolder.path();
    // Builds a demo model here, without the fixture's parts. Since model is now set, open() below
    // keeps it and does not start the usual one.
    model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
    const std::optional<Platform::UserDefaults> demoSuite =
        Platform::UserDefaults::suite(appFolders(), AppModel::demoSuiteName);
    ASSERT_TRUE(demoSuite.has_value());
    // Lists files in all subfolders, hidden ones included, and sorts them, because a directory
    // iterator promises no order and the two lists are compared item by item.
    const auto filesUnder = [](const QString& root) {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        files.sort();
        return files;
    };
    // Taken after the demo model and its suite exist, so files they create at the start are in
    // both lists. The lists hold paths, so they show files that were added or removed in between.
    const QStringList configBefore = filesUnder(configHome.path());
    const QStringList dataBefore = filesUnder(dataHome.path());

    open(OnboardingStep::contactsAndCalendar);
    ASSERT_EQ(pageTitle(), QStringLiteral("Allow Contacts and Calendar"));
    auto* allow = dynamic_cast<QAbstractButton*>(harness.find(QString::fromLatin1(SetupID::allowButton)));
    ASSERT_NE(allow, nullptr);
    ASSERT_TRUE(allow->isEnabled()) << "the button is never disabled, not even in the demo";
    const SetupPage* page = view->page();

    harness.click(QString::fromLatin1(SetupID::allowButton));
    // A request to the system is answered on the thread pool: let any such answer land.
    QThreadPool::globalInstance()->waitForDone();
    harness.settle();
    // Moves the model's virtual time on by a minute, so that work scheduled within it runs before
    // the checks and can't slip past them.
    timers->advance(60);
    harness.settle();

    EXPECT_EQ(view->page(), page) << "the page stays as it was";
    EXPECT_EQ(rowProgress(OnboardingStep::contactsAndCalendar), SetupRail::Progress::current);
    EXPECT_TRUE(allow->isEnabled());
    EXPECT_TRUE(center->active().empty());
    EXPECT_TRUE(windowActions.isEmpty());
    EXPECT_FALSE(demoSuite->value(QStringLiteral("onboardingReported")).has_value());
    EXPECT_EQ(filesUnder(configHome.path()), configBefore) << "no access decision was asked for or kept";
    EXPECT_EQ(filesUnder(dataHome.path()), dataBefore);
}

TEST_F(SetupWindowFlow, OpenedAfterSetupShowsTheDonePageWithEveryRowDoneAndNoEffect)
{
    // The calendar is denied here on purpose: a refusal is a decision too, so setup still counts
    // as finished and the model starts without a step.
    finishedSetup(PermissionState::denied);
    startModel();
    ASSERT_EQ(model->onboardingStep(), std::nullopt);
    open();
    EXPECT_EQ(pageTitle(), QStringLiteral("You're all set"));
    for (const OnboardingStep step : allOnboardingSteps) {
        QWidget* row = harness.find(SetupRail::rowIdentifier(step));
        // The accessible name is checked on the widget itself, while the table test at the top
        // checks the function that forms the text.
        EXPECT_EQ(row->accessibleName(), title(step) + QStringLiteral(", done"));
        // The ring marks the current row; with setup done no row may show any of it.
        EXPECT_EQ(view->rail()->row(step)->ringOpacity(), 0);
    }
    activate();
    EXPECT_TRUE(center->active().empty());
}

// Covers the case where the model had a step before the window was shown, but the check at the
// first showing already clears it. The user never saw a step in this window, so finishing must not
// play the effect.
TEST_F(SetupWindowFlow, AFirstShowingThatFinishesSetupPlaysNoEffect)
{
    parts.defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
    startModel();
    ASSERT_EQ(model->onboardingStep(), OnboardingStep::fullDiskAccess);
    // The probe is changed after the model has settled on fullDiskAccess and before the view
    // exists. The move to none therefore falls into the first showing.
    probe->fullDiskAccess = true;
    probe->health = ReaderHealth::ok;
    probe->permissionAnswers.contactsState = PermissionState::granted;
    probe->permissionAnswers.calendarState = PermissionState::granted;
    probe->cloud = true;
    open();
    EXPECT_EQ(pageTitle(), QStringLiteral("You're all set"));
    EXPECT_TRUE(center->active().empty());
}

TEST_F(SetupWindowFlow, GoingBackwardsReturnsTheEarlierPageWithoutEffect)
{
    parts.defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
    startModel();
    // Set after the model was built, so it is the check made when the window opens that moves the
    // step on to mail, as the next title check shows.
    probe->fullDiskAccess = true;
    open();
    ASSERT_EQ(pageTitle(), QStringLiteral("Set up Apple Mail"));
    // Takes the access away again, as a user can at any time. The earlier step then comes back,
    // and the mail row, which was current, turns to later and not to done.
    probe->fullDiskAccess = false;
    activate();
    EXPECT_EQ(pageTitle(), QStringLiteral("Let Halvorn read Messages and Mail"));
    EXPECT_EQ(rowProgress(OnboardingStep::mail), SetupRail::Progress::later);
    EXPECT_TRUE(center->active().empty());
}

// The model says privacy, but the forced step decides both the page and the rail. The rows are
// read as if mail were current, so the cloud row says "not yet".
TEST_F(SetupWindowFlow, AForcedStepShowsItsPageAndRailWhateverTheModelSays)
{
    startModel();
    ASSERT_EQ(model->onboardingStep(), OnboardingStep::privacy);
    open(OnboardingStep::mail);
    EXPECT_EQ(pageTitle(), QStringLiteral("Set up Apple Mail"));
    EXPECT_EQ(rowProgress(OnboardingStep::mail), SetupRail::Progress::current);
    EXPECT_EQ(harness.find(SetupRail::rowIdentifier(OnboardingStep::mail))->accessibleName(),
              QStringLiteral("Apple Mail, current step"));
    EXPECT_EQ(harness.find(SetupRail::rowIdentifier(OnboardingStep::iCloud))->accessibleName(),
              PlatformWords::replaced(u"iCloud and iPhone, not yet"));
    // Even a change of the model's step while the view is open must not move a forced page.
    model->setOnboardingStep(OnboardingStep::fullDiskAccess);
    harness.settle();
    EXPECT_EQ(pageTitle(), QStringLiteral("Set up Apple Mail"));
}

// Writes health and download straight into the model and clicks nothing: the open page has to pick
// the changes up by itself. The same view is used from start to end.
TEST_F(SetupWindowFlow, TheMailPageFollowsTheDownloadAndTheHealthOnItsOwn)
{
    startModel();
    open(OnboardingStep::mail);
    // Nothing has been published yet, so the page must show neither a message nor a bar, and must
    // not guess a state.
    EXPECT_FALSE(harness.exists(QString::fromLatin1(SetupID::mailHealth)));
    EXPECT_FALSE(harness.exists(QString::fromLatin1(SetupID::mailProgress)));

    model->setOnboardingMailHealth(ReaderHealth::notSetUp);
    model->setMailDownload(MailDownloadProgress{200, 150});
    harness.settle();
    auto* health = dynamic_cast<Platform::View::TextView*>(harness.find(QString::fromLatin1(SetupID::mailHealth)));
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->text(), QStringLiteral("Halvorn can't find Mail's data yet. Set \u201CSourceHomePath\u201D to the home folder, copied or mounted here, of the computer where you use Apple Mail."));
    auto* bar = dynamic_cast<QProgressBar*>(harness.find(QString::fromLatin1(SetupID::mailProgress)));
    ASSERT_NE(bar, nullptr);
    // The bar counts emails and not percent: its maximum is the recent emails and its value those
    // with a body.
    EXPECT_EQ(bar->maximum(), 200);
    EXPECT_EQ(bar->value(), 150);
    QStringList shown;
    // Hidden texts remain children of the page, so the visibility check is what separates what the
    // user can read from what is merely kept there. The check below that a line has gone depends
    // on it.
    for (auto* text : view->page()->findChildren<Platform::View::TextView*>())
        if (text->isVisible())
            shown.push_back(text->text());
    EXPECT_TRUE(shown.contains(QStringLiteral("Mail has downloaded 150 of 200 recent emails.")));
    EXPECT_TRUE(shown.contains(
        QStringLiteral("You can continue now. Halvorn waits up to a day for each email to finish downloading.")));

    // 160 of 200 reaches four fifths, so the counts and the line about continuing must give way to
    // the finished text, and the health ok takes the message away.
    model->setMailDownload(MailDownloadProgress{200, 160});
    model->setOnboardingMailHealth(ReaderHealth::ok);
    harness.settle();
    EXPECT_FALSE(harness.exists(QString::fromLatin1(SetupID::mailHealth)));
    shown.clear();
    for (auto* text : view->page()->findChildren<Platform::View::TextView*>())
        if (text->isVisible())
            shown.push_back(text->text());
    EXPECT_TRUE(shown.contains(QStringLiteral("Mail has downloaded your recent email.")));
    EXPECT_FALSE(shown.contains(
        QStringLiteral("You can continue now. Halvorn waits up to a day for each email to finish downloading.")));

    // With no recent email there is nothing to measure, so the bar goes away and is not left
    // empty.
    model->setMailDownload(MailDownloadProgress{0, 0});
    harness.settle();
    EXPECT_FALSE(harness.exists(QString::fromLatin1(SetupID::mailProgress)));
}

TEST_F(SetupWindowFlow, SettingsButtonsReachTheGuidesAndRelaunchRunsOnce)
{
    startModel();
    open(OnboardingStep::fullDiskAccess);
    harness.click(QString::fromLatin1(SetupID::openSettingsButton));
    harness.click(QString::fromLatin1(SetupID::relaunchButton));
    EXPECT_EQ(relaunches, 1);
    // Puts a second view, forced to the cloud page, over the same model and the same recorders, so
    // the list of panes goes on from the first page.
    harness.setContent(view = new OnboardingView(*model, OnboardingStep::iCloud, hooks()));
    harness.click(QString::fromLatin1(SetupID::openSettingsButton));
    // The open-settings button has one identifier on both pages but leads to a different pane on
    // each. Relaunch must not add a pane, and neither page may ask for the mail program.
    EXPECT_EQ(guides->panes, (std::vector<SettingsPane>{SettingsPane::fileAccess, SettingsPane::cloudAccount}));
    EXPECT_EQ(guides->mailProgram, 0);
}

// The help of the Full Disk Access and Mail pages is Halvorn's own guide, with or without a site: a
// page about another desktop's settings would not help here.
TEST_F(SetupWindowFlow, HowToOpensTheGuidesWithOrWithoutASite)
{
    std::vector<QUrl> opened;
    // Catches addresses the window asks to open, so none reaches a browser and the list can be
    // checked at the end. It must stay empty in both rounds.
    harness.setEnvironment(UI::openURL, UI::OpenURLAction([&opened](const QUrl& url) { opened.push_back(url); }));
    for (const bool withSite : {false, true}) {
        SCOPED_TRACE(withSite ? "with a site" : "without a site");
        // Set before startModel, because the model takes its parts when it is built; each round
        // needs a model of its own.
        parts.siteLinks = withSite ? SiteLinks::fromString(QStringLiteral("https://halvorn.example")) : std::nullopt;
        model.reset();
        startModel();
        guides->panes.clear();
        guides->mailProgram = 0;
        open(OnboardingStep::fullDiskAccess);
        auto* link = dynamic_cast<QLabel*>(harness.find(QString::fromLatin1(UI::AXID::onboardingHowToFullDiskAccess)));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->accessibleName(), QStringLiteral("How to"));
        // Emits the label's signal directly, so the test does not depend on where inside the label
        // the link text is drawn.
        emit link->linkActivated(QString());
        EXPECT_EQ(guides->panes, std::vector<SettingsPane>{SettingsPane::fileAccess});
        open(OnboardingStep::mail);
        link = dynamic_cast<QLabel*>(harness.find(QString::fromLatin1(UI::AXID::onboardingHowToMail)));
        ASSERT_NE(link, nullptr);
        emit link->linkActivated(QString());
        EXPECT_EQ(guides->mailProgram, 1);
        // "Check again" keeps the trailing end beside the link.
        QWidget* check = harness.find(setupCheckAgainId);
        // QRect::right() is left plus width minus one, so a control that touches the trailing edge
        // of a page of width w ends at w - 1. The rectangle is first mapped into the page, as the
        // button may sit in a nested layout.
        const QRect inPage(check->mapTo(view->page(), QPoint(0, 0)), check->size());
        EXPECT_EQ(inPage.right(), view->page()->width() - 1);
    }
    EXPECT_EQ(opened, std::vector<QUrl>{}) << "no help page of a site";
}

// The link reads on either window colour: the application's accent of the scheme, not the toolkit's blue.
TEST_F(SetupWindowFlow, HowToTakesTheAccentOfTheScheme)
{
    startModel();
    open(OnboardingStep::mail);
    auto* link = dynamic_cast<QLabel*>(harness.find(QString::fromLatin1(UI::AXID::onboardingHowToMail)));
    ASSERT_NE(link, nullptr);
    // The same label is kept through both schemes. Its colour is written into its rich text, so
    // the text has to be made anew when the scheme changes; a colour set once at construction
    // would fail one of the two rounds.
    for (const auto scheme : {Platform::View::ColorScheme::dark, Platform::View::ColorScheme::light}) {
        harness.setEnvironment(Platform::View::colorScheme, scheme);
        harness.settle();
        EXPECT_TRUE(link->text().contains(QStringLiteral("color: ") + UI::Palette::accent().resolved(scheme).name()))
            << link->text().toStdString();
    }
}

// Every text of every page as first written, said in this desktop's words through the one table.
TEST_F(SetupWindowFlow, EveryPageSaysItsTextsInThisDesktopsWords)
{
    // Texts are listed in their first wording. Each one must be changed by the word table, so a
    // text that reads the same on both desktops does not belong here and would fail the first
    // check of the inner loop. The row without a step is the done page.
    const std::vector<std::pair<std::optional<OnboardingStep>, std::vector<const char16_t*>>> pages{
        {OnboardingStep::fullDiskAccess,
         {u"Click Open System Settings.", u"Open System Settings"}},
        {OnboardingStep::mail,
         {u"Add your email account in Apple Mail and leave Mail running. Halvorn reads the mail that Mail downloads to this "
          u"Mac."}},
        {OnboardingStep::contactsAndCalendar,
         {u"Names and busy times are sent with the other text to the AI model, as step 1 explains. macOS asks once for "
          u"each."}},
        {OnboardingStep::iCloud,
         {u"Sign in to iCloud",
          u"Halvorn keeps your tasks in your own iCloud, so they reach your iPhone. Sign in to iCloud in System Settings.",
          u"Open System Settings", u"The iPhone app is coming soon."}},
        {std::nullopt,
         {u"Halvorn now looks for new messages about once an hour while this Mac is awake. It lives in the menu bar."}},
    };
    // Setup is finished: with no step forced, the window shows the done page.
    finishedSetup(PermissionState::granted);
    startModel();
    for (const auto& [step, texts] : pages) {
        SCOPED_TRACE(step ? title(*step).toStdString() : std::string("done"));
        open(step);
        QStringList shown;
        // Collects from text views, labels and buttons, since a page's words are spread over all
        // three kinds and the table does not say which widget holds which text.
        for (auto* text : view->page()->findChildren<Platform::View::TextView*>())
            shown.push_back(text->text());
        for (auto* label : view->page()->findChildren<QLabel*>())
            shown.push_back(label->text());
        for (auto* button : view->page()->findChildren<QAbstractButton*>())
            shown.push_back(button->text());
        for (const char16_t* original : texts) {
            // The expected text comes from the same table the product uses. So the two checks say
            // that the table has an entry that applies to this text, and that the page passed its
            // text through the table.
            const QString ours = PlatformWords::replaced(QStringView(original));
            EXPECT_NE(ours, QString::fromUtf16(original)) << "the text names another desktop";
            EXPECT_TRUE(shown.contains(ours)) << ours.toStdString() << "\nnot in: " << shown.join(u'|').toStdString();
        }
    }
    EXPECT_EQ(Setup::ToggleMock::caption(),
              PlatformWords::replaced(u"System Settings \u203A Privacy & Security \u203A Full Disk Access"));
}

// Here nobody grants a disk permission: the files are read from a home folder, this user's or the one
// a setting names, so the page says how to point Halvorn at them (the guide names the setting) and
// nothing of another desktop's settings.
TEST_F(SetupWindowFlow, TheFilesPageSaysHowToPointHalvornAtAHomeFolder)
{
    startModel();
    open(OnboardingStep::fullDiskAccess);
    QStringList shown;
    for (auto* text : view->page()->findChildren<Platform::View::TextView*>())
        shown.push_back(text->text());
    const QString all = shown.join(u'|');
    // filter() keeps the strings that contain the word and respects case by default, so "Settings"
    // with a capital does not count. The counts are exact: a new sentence on this page that
    // mentions the setting changes the number expected here.
    EXPECT_EQ(shown.filter(QStringLiteral("setting")).size(), 3) << all.toStdString();
    EXPECT_EQ(shown.filter(QStringLiteral("Library folder")).size(), 1) << all.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Click Relaunch. Halvorn reads the setting when it starts.")))
        << all.toStdString();
    // Phrases that belong to another desktop's instructions. They are searched in the joined text,
    // so one is found wherever on the page it stands.
    for (const QString& foreign : {QStringLiteral("Full Disk Access"), QStringLiteral("Applications"), QStringLiteral("click +")})
        EXPECT_FALSE(all.contains(foreign)) << foreign.toStdString() << " in " << all.toStdString();
}

TEST_F(SetupWindowFlow, TheCloudPageTellsOfThePhoneApp)
{
    startModel();
    open(OnboardingStep::iCloud);
    QWidget* line = harness.find(QString::fromLatin1(UI::AXID::onboardingIPhoneLine));
    // The cast also checks the kind of widget behind the identifier, and gives null both for a
    // missing widget and for one of another type.
    auto* phone = dynamic_cast<PhoneAppLine*>(line);
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->label()->text(), PlatformWords::replaced(u"The iPhone app is coming soon."));
}

// The rail borrows the tick button for its looks alone. It must not react to the mouse, and
// assistive tools should skip it, since the row's own name already says the state.
TEST_F(SetupWindowFlow, RailTicksTakeNoClicksAndTheSwitchPictureIsOneElement)
{
    startModel();
    open(OnboardingStep::fullDiskAccess);
    UI::TickButton* tick = view->rail()->row(OnboardingStep::privacy)->tick();
    int clicks = 0;
    QObject::connect(tick, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    // Aims at the middle of the tick inside its row, where a working button would count the click.
    QTest::mouseClick(view->rail()->row(OnboardingStep::privacy), Qt::LeftButton, {}, tick->geometry().center());
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(Platform::View::isDecorative(tick));

    QWidget* mock = harness.find(QString::fromLatin1(Setup::ToggleMock::identifier));
    // The picture of the switch consists of several parts but is read as one element with one
    // sentence. It lets mouse events through, so that it can't be taken for a real switch.
    EXPECT_TRUE(Platform::View::isCombined(mock));
    EXPECT_EQ(mock->accessibleName(), QStringLiteral("Halvorn switched on in the Full Disk Access list"));
    EXPECT_TRUE(mock->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The window over the probe of the real system under a test home: what the user does in the system
// between the pages is done to the home's files.
class SetupSystemWalk : public SetupWindowFlow {
protected:
    // Runs the base setup first, because it prepares the environment and the defaults used here,
    // and then replaces the scripted probe before any model exists.
    void SetUp() override
    {
        SetupWindowFlow::SetUp();
        ASSERT_TRUE(home.isValid() && permissionRoot.isValid());
        // Both stores are pointed at folders under permissionRoot, which is separate from the home
        // the probe reads, so access decisions are kept in the test's own files.
        permissions = std::make_shared<SystemPermissions>(
            Platform::ContactStore::Configuration{permissionPath("contacts"), permissionPath("contacts-config/access.json")},
            Platform::EventStore::Configuration{{permissionPath("calendars")}, permissionPath("calendar-config/access.json"), {}});
        // A copy is captured by the probe's function, so that function does not depend on the
        // fixture. The walk sets the account's location later through parts.defaults and expects
        // the probe to see it, so the copies must share their stored values.
        const Platform::UserDefaults defaults = parts.defaults;
        parts.probe = std::make_shared<SystemOnboardingProbe>(
            home.path(), permissions,
            [defaults] { return Platform::Cloud::CloudAccount::isSignedIn(defaults, appFolders()); },
            [] { return setupStart; });
        // Signed out of the cloud account.
        parts.defaults.set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey), QString());
    }

    QString permissionPath(const char* name) const { return permissionRoot.filePath(QString::fromLatin1(name)); }
    QString messagesFolder() const { return QDir(home.path()).filePath(QStringLiteral("Library/Messages")); }

    QTemporaryDir home;
    QTemporaryDir permissionRoot;
    std::shared_ptr<SystemPermissions> permissions;
};

// The same walk as with the scripted probe, but each step is passed by writing real files. It
// shows that the probe's answers, the model and the pages fit together.
TEST_F(SetupSystemWalk, TheRealProbeMovesThroughEveryPageAsTheHomeChanges)
{
    // Messages' database is there but not readable as one: no access.
    ASSERT_TRUE(QDir().mkpath(messagesFolder()));
    {
        // The inner block closes the file before the window opens, so the whole content is on disk
        // when the probe looks. 4096 times 'x' gives a file of believable size that does not begin
        // like a SQLite database.
        QFile garbage(QDir(messagesFolder()).filePath(QStringLiteral("chat.db")));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }
    open();
    ASSERT_EQ(pageTitle(), QStringLiteral("What Halvorn reads, and where it goes"));
    harness.click(QString::fromLatin1(SetupID::understandButton));
    EXPECT_EQ(pageTitle(), QStringLiteral("Let Halvorn read Messages and Mail"));
    activate();
    EXPECT_EQ(pageTitle(), QStringLiteral("Let Halvorn read Messages and Mail")) << "the garbage chat.db holds the page";

    // The garbage file has to go first, as the builder writes a proper database into the same
    // folder.
    ASSERT_TRUE(QFile::remove(QDir(messagesFolder()).filePath(QStringLiteral("chat.db"))));
    ChatDBBuilder chats;
    const QString sender = QStringLiteral("+4915112345678");
    chats.addMessage(chats.addChat(QStringLiteral("iMessage;-;") + sender, std::nullopt, {sender}), {}, sender,
                     QStringLiteral("Hello"), std::nullopt, false, QStringLiteral("iMessage"), setupStart.addingSeconds(-60), 0, 0);
    // With a readable database in place the check moves on at once to the mail page, which then
    // reports that no mail data was found.
    chats.write(messagesFolder(), 0);
    activate();
    ASSERT_EQ(pageTitle(), QStringLiteral("Set up Apple Mail"));
    auto* health = dynamic_cast<Platform::View::TextView*>(harness.find(QString::fromLatin1(SetupID::mailHealth)));
    ASSERT_NE(health, nullptr);
    EXPECT_EQ(health->text(), QStringLiteral("Halvorn can't find Mail's data yet. Set \u201CSourceHomePath\u201D to the home folder, copied or mounted here, of the computer where you use Apple Mail."));

    MailTreeBuilder mail(10);
    const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me%40example.com/INBOX"));
    // One whole message, one minute old, is enough: it lies within the 14 days that the mail
    // messages speak of, so the health becomes ok.
    mail.addMessage(1, inbox, QStringLiteral("friend@example.com"), QStringLiteral("Hello"), setupStart.addingSeconds(-60),
                    QStringLiteral("Hello"), std::nullopt, std::nullopt, MailFile::whole(QStringLiteral("Hello there")));
    mail.write(home.path());
    harness.click(setupCheckAgainId);
    ASSERT_EQ(pageTitle(), QStringLiteral("Allow Contacts and Calendar"));

    // Allow is the user's yes: it makes the folders Halvorn reads, so that Settings then says "allowed"
    // as the page's tick does, and the page says what goes into them.
    ASSERT_FALSE(QFileInfo::exists(permissionPath("contacts")));
    ASSERT_FALSE(QFileInfo::exists(permissionPath("calendars")));
    QStringList shown;
    for (auto* text : view->page()->findChildren<Platform::View::TextView*>())
        shown.push_back(text->text());
    EXPECT_EQ(shown.filter(QStringLiteral("vCard")).size(), 1) << shown.join(u'|').toStdString();
    harness.click(QString::fromLatin1(SetupID::allowButton));
    // The real requests are answered away from this thread, so the test keeps the event loop
    // running until the title changes, for at most five seconds. A fixed wait would be slower or
    // would fail now and then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageTitle() == PlatformWords::replaced(u"Sign in to iCloud"); }, 5000)) << pageTitle().toStdString();
    // The permissions are asked again here and not taken from the page, so the yes has to be kept
    // by the stores themselves.
    EXPECT_EQ(permissions->contacts(), PermissionState::granted);
    EXPECT_EQ(permissions->calendar(), PermissionState::granted);
    EXPECT_TRUE(QFileInfo(permissionPath("contacts")).isDir());
    EXPECT_TRUE(QFileInfo(permissionPath("calendars")).isDir());
    EXPECT_TRUE(center->active().empty());

    // Giving the account a location is what signs in for the probe, since its function asks
    // CloudAccount with these defaults.
    parts.defaults.set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey),
                       QDir(home.path()).filePath(QStringLiteral("CloudDatabase.sqlite")));
    activate();
    EXPECT_EQ(pageTitle(), QStringLiteral("You're all set"));
    EXPECT_EQ(center->active().size(), 1u);

    // Builds the expected record with one entry for each step, keyed by its step number as text.
    // Comparing whole objects makes a missing step fail as well as an extra one.
    QJsonObject reported;
    for (const OnboardingStep step : allOnboardingSteps)
        reported.insert(QString::number(stepNumber(step)), 1);
    const QJsonObject stored = storedSetup();
    EXPECT_EQ(stored.value(QStringLiteral("onboardingPrivacyAcknowledged")), QJsonValue(true));
    EXPECT_EQ(stored.value(QStringLiteral("onboardingFinished")), QJsonValue(true));
    EXPECT_EQ(stored.value(QStringLiteral("onboardingReported")).toObject(), reported);
}

struct SetupRailMotionCase {
    const char* name;
    bool effects;
    bool reduceMotion;
    // Whether the row is expected to be between its two looks shortly after the change.
    bool moves;
};

// The fixture derives from the plain gtest class, so the parameter comes in through
// WithParamInterface and not through TestWithParam, which would bring in a second Test base.
class SetupRailMotionFlow : public SetupWindowFlow, public ::testing::WithParamInterface<SetupRailMotionCase> {};

TEST_P(SetupRailMotionFlow, ARowChangesOverAQuarterSecondOnlyInFullMotion)
{
    const SetupRailMotionCase& c = GetParam();
    // Both switches are set before the view is opened, so it has them from its first showing.
    harness.setEnvironment(UI::rewardEffects, c.effects);
    harness.setEnvironment(Platform::View::reduceMotion, c.reduceMotion);
    parts.defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
    startModel();
    open();
    ASSERT_EQ(pageTitle(), QStringLiteral("Let Halvorn read Messages and Mail"));
    // Privacy is already acknowledged, so giving disk access moves the rail by one row: the files
    // row loses its ring while the mail row gains one.
    probe->fullDiskAccess = true;
    activate();
    const SetupRail::Row* mail = view->rail()->row(OnboardingStep::mail);
    const SetupRail::Row* files = view->rail()->row(OnboardingStep::fullDiskAccess);
    // The weight of the title changes at once in all three cases; just the ring and the ink are
    // eased.
    EXPECT_TRUE(mail->isBold());
    // 0.1 s lies inside the quarter second, so in full motion both rings must be partly drawn.
    // Without motion they must already have their final values.
    harness.advance(0.1);
    if (c.moves) {
        EXPECT_GT(mail->ringOpacity(), 0);
        EXPECT_LT(mail->ringOpacity(), 1);
        EXPECT_GT(files->ringOpacity(), 0);
    } else {
        EXPECT_EQ(mail->ringOpacity(), 1);
        EXPECT_EQ(files->ringOpacity(), 0);
    }
    // Together with the first advance this makes 0.3 s, past the 0.25 s of the animation, so all
    // cases must have reached the same end state.
    harness.advance(0.2);
    EXPECT_EQ(mail->ringOpacity(), 1);
    EXPECT_EQ(files->ringOpacity(), 0);
    EXPECT_EQ(mail->inkLevel(), 1);
}

INSTANTIATE_TEST_SUITE_P(Motion, SetupRailMotionFlow,
                         ::testing::Values(SetupRailMotionCase{"full", true, false, true},
                                           SetupRailMotionCase{"reduced", true, true, false},
                                           SetupRailMotionCase{"effectsOff", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetupComponents, NumbersSitInEqualDigitCellsAndLongTextWrapsUnderItself)
{
    // A width of 300 is narrow enough to make the long instruction wrap, which the check on its
    // drawn lines relies on.
    Harness harness(setupStart, QSize(300, 200));
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* three = new Setup::Numbered(3, QStringLiteral("A long instruction that has to wrap onto a second line or more."));
    auto* thirteen = new Setup::Numbered(13, QStringLiteral("Short."));
    layout->addWidget(three);
    layout->addWidget(thirteen);
    layout->addStretch(1);
    harness.setContent(column);
    EXPECT_EQ(three->number()->text(), QStringLiteral("3."));
    // "13." makes three cells: 1, 3 and the full stop. The narrow digit 1 must get the same width
    // as the 3, so that the numbers of a list line up; the full stop is not compared.
    const std::vector<QRectF> cells = thirteen->number()->cells();
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_DOUBLE_EQ(cells[0].width(), cells[1].width()) << "the digit one takes a full cell";
    EXPECT_GT(three->text()->drawnLines().size(), 1u);
    // The text starts at least 8 pixels past the number, and as it is a widget of its own its
    // further lines begin there too and not under the number.
    EXPECT_GE(three->text()->x(), three->number()->geometry().right() + 8);
    EXPECT_EQ(three->number()->y(), three->text()->y()) << "the number stands on the first line";
}

TEST(SetupComponents, AHowToWithoutAnAddressTakesNoRoom)
{
    Harness harness(setupStart, QSize(400, 100));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // Without margins the positions can be worked out from the widths and the spacing of 8 alone.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* first = new QLabel(QStringLiteral("x"));
    layout->addWidget(first);
    // A hidden widget in a plain layout can still leave spacing behind. This helper is expected to
    // take the gap away together with the link.
    UI::addCollapsing(layout, new Setup::HowTo(std::nullopt, QStringLiteral("test.howTo")));
    auto* last = new QLabel(QStringLiteral("y"));
    layout->addWidget(last);
    layout->addStretch(1);
    harness.setContent(row);
    EXPECT_FALSE(harness.exists(QStringLiteral("test.howTo")));
    // right() is the last pixel column of the first label, so plus 1 is the first free one and
    // plus 8 is a single gap. With both gaps kept, the second label would start 8 pixels further
    // on.
    EXPECT_EQ(last->x(), first->geometry().right() + 1 + 8) << "one gap, not two";
}

class SetupRailTitleSizes : public ::testing::TestWithParam<Platform::View::TypeSize> {};

// Every step's title shows whole inside its row: on one line where it fits at nine tenths of its size,
// else on as many lines as it needs; never cut.
TEST_P(SetupRailTitleSizes, EveryTitleShowsWholeInsideItsRow)
{
    Harness harness(setupStart, QSize(SetupRail::railWidth, 900));
    harness.setEnvironment(Platform::View::typeSize, GetParam());
    // The current row has a bold title, which needs more room, so titles of different length take
    // their turn as the current one, along with a rail where no row is.
    for (const std::optional<OnboardingStep> current : {std::optional<OnboardingStep>(), std::optional(OnboardingStep::privacy),
                                                        std::optional(OnboardingStep::fullDiskAccess),
                                                        std::optional(OnboardingStep::contactsAndCalendar)}) {
        auto* rail = new SetupRail(current);
        harness.setContent(rail);
        harness.settle();
        for (const OnboardingStep step : allOnboardingSteps) {
            const SetupRail::Row* row = rail->row(step);
            const std::string name = title(step).toStdString();
            EXPECT_EQ(row->shownTitle(), title(step)) << name;
            const QRectF room = row->titleRect();
            EXPECT_GE(room.left(), row->tick()->diameter()) << name;
            EXPECT_LE(room.right(), row->width() + 0.5) << name;
            // Measures the title with the font the row chose, in the row's own width and with
            // nearly unlimited height. The result is the space the wrapped text needs, to compare
            // with the space it got.
            const QRectF needed = QFontMetricsF(row->titleFont())
                                      .boundingRect(QRectF(0, 0, room.width(), 10000), Qt::TextWordWrap, title(step));
            EXPECT_LE(needed.width(), room.width() + 0.5) << name;
            EXPECT_LE(needed.height(), room.height() + 0.5) << name << ": lines cut at the bottom";
            // 12.5 is the title's size before scaling; natural is the size it would have at this
            // text size if nothing had to shrink.
            const double natural = 12.5 * Platform::View::scaleFactor(GetParam());
            // Less than one and a half line heights means a single line. On one line the title may
            // shrink to nine tenths of its scaled size; once wrapped, the floor is nine tenths of
            // the unscaled size. With a scale factor of 2 that would be 22.5 for one line and
            // 11.25 for several.
            if (needed.height() < 1.5 * QFontMetricsF(row->titleFont()).height())
                EXPECT_GE(row->titleFont().pointSizeF(), 0.9 * natural - 0.01) << name << ": one line, shrunk too far";
            else
                EXPECT_GE(row->titleFont().pointSizeF(), 0.9 * 12.5 - 0.01) << name << ": wrapped, shrunk too far";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TypeSizes, SetupRailTitleSizes,
                         ::testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::xxxLarge,
                                           Platform::View::TypeSize::accessibility3));

// The accent tile of the rail's mark casts its shadow past the mark's own box: beside the tile the
// rail is darker than its plain wash, as a shadow with a 6-point blur leaves it.
TEST(SetupRailMarkShadow, TheTilesShadowIsNotCutAtTheMarksEdges)
{
    Harness harness(setupStart, QSize(SetupRail::railWidth, 420));
    harness.setContent(new SetupRail(OnboardingStep::privacy));
    harness.settle();
    // Converted to a format without alpha, so that a pixel can be compared directly with the
    // opaque accent value.
    const QImage image = QImage(harness.render(QStringLiteral("setup-rail-mark-shadow"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    const QRgb accent = UI::Palette::accent().light.rgb();
    // The tile: the first run of rows holding the accent itself.
    int tileTop = -1;
    int tileBottom = -1;
    int tileLeft = image.width();
    // Looks for the leftmost accent pixel of each row in the upper half. The first row that has
    // one sets the top, each further row moves the bottom, and the first row without one ends the
    // search, so accent colour lower in the rail is not added to the tile.
    for (int y = 0; y < image.height() / 2; ++y) {
        int left = -1;
        for (int x = 0; x < image.width() && left < 0; ++x)
            if (image.pixel(x, y) == accent)
                left = x;
        if (left >= 0) {
            if (tileTop < 0)
                tileTop = y;
            tileBottom = y;
            // The smallest left edge over all rows counts, since rows near rounded corners begin
            // further to the right.
            tileLeft = std::min(tileLeft, left);
        } else if (tileTop >= 0) {
            break;
        }
    }
    ASSERT_GE(tileTop, 0) << "no accent tile";
    // Leaves at least five columns left of the tile, so the shadow sample three columns out and
    // the plain sample in column 1 are different pixels.
    ASSERT_GT(tileLeft, 4);
    const int middle = (tileTop + tileBottom) / 2;
    // Returns the sum of the three channels, so a larger number is a lighter pixel. The checks
    // below subtract from the plain wash, and a positive difference means darker than the wash.
    const auto darkness = [&image](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() + c.green() + c.blue();
    };
    // Column 1 at the tile's middle height serves as the plain background. The samples are
    // compared with it and not with a fixed colour.
    const int wash = darkness(1, middle);
    EXPECT_GT(wash - darkness(tileLeft - 3, middle), 6) << "no shadow left of the tile";
    // Samples eight rows below the tile. Half the tile's height is used as the offset from its
    // left edge, which is the middle of a square tile.
    EXPECT_GT(wash - darkness(tileLeft + (tileBottom - tileTop) / 2, tileBottom + 8), 6) << "no shadow under the tile";
}

// ---------------------------------------------------------------------------------------------
// Pictures to look at.

// Sizes the harness's root to the content's height at the window's width.
void setupFitRoot(Harness& harness, QWidget* content, int width)
{
    // Settled before measuring, so that changes to texts or the text size are in the size hints,
    // and again after the resize, so that the layout has taken the new size before a test reads
    // positions.
    harness.settle();
    int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // The preferred height may be below the minimum the content has set, so the larger one is
    // taken.
    height = std::max(height, content->minimumHeight());
    harness.root()->resize(width, height);
    harness.settle();
}

struct SetupShotCase {
    const char* name;
    // No value stands for the done page, which is reached by satisfying the probe and not by
    // forcing a step.
    std::optional<OnboardingStep> step;
};

class SetupScreenshots : public SetupWindowFlow, public ::testing::WithParamInterface<SetupShotCase> {};

// Renders each page in two text sizes and two schemes, which makes four pictures a case. The
// checks before the rendering find cut or squeezed texts without anyone looking at the pictures.
TEST_P(SetupScreenshots, EveryPageInLightAndDarkAtTheDefaultAndTheLargestTextSize)
{
    const SetupShotCase& c = GetParam();
    startModel();
    for (const auto& [sizeName, size] : {std::pair{"default", Platform::View::TypeSize::large},
                                         std::pair{"accessibility3", Platform::View::TypeSize::accessibility3}}) {
        // Set before the view is made, so that the page is built at this text size.
        harness.setEnvironment(Platform::View::typeSize, size);
        if (c.step)
            open(*c.step);
        else {
            probe->fullDiskAccess = true;
            probe->health = ReaderHealth::ok;
            probe->permissionAnswers.contactsState = PermissionState::granted;
            probe->permissionAnswers.calendarState = PermissionState::granted;
            probe->cloud = true;
            // Acknowledged through the model, because it is already running; the other tests write
            // the default before they start it.
            model->setAcknowledgedPrivacy(true);
            open();
            EXPECT_EQ(pageTitle(), QStringLiteral("You're all set"));
        }
        // What the model publishes while the mail step shows.
        model->setOnboardingMailHealth(ReaderHealth::notSetUp);
        // Sent to the model on all pages. On the mail page it makes the message, the bar and both
        // lines show, which is the fullest and tallest form of that page.
        model->setMailDownload(MailDownloadProgress{200, 150});
        setupFitRoot(harness, view, 640);
        EXPECT_EQ(view->width(), 640);
        // Nothing of the page may be cut off at the bottom.
        EXPECT_GE(view->page()->geometry().bottom(), 0);
        // The page must end above the window's lower padding, so content that grows past its room
        // is caught even if each single text is whole.
        EXPECT_LE(view->page()->geometry().bottom(), view->height() - OnboardingView::paddingBottom);
        for (const Platform::View::TextView* text : view->page()->findChildren<Platform::View::TextView*>()) {
            if (text->isVisible()) {
                // A text that got less height than it needs at its present width has lost lines at
                // the bottom. The check after it catches texts that run past the page's trailing
                // edge.
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "cut: " << text->text().toStdString();
                EXPECT_LE(text->mapTo(view->page(), QPoint(text->width(), 0)).x(), view->page()->width());
            }
        }
        for (const QAbstractButton* button : view->page()->findChildren<QAbstractButton*>())
            if (button->isVisible()) {
                // As wide as its one-line title, or as its title on more lines where that is narrower.
                EXPECT_GE(button->width(), button->minimumSizeHint().width()) << "squeezed: " << button->text().toStdString();
            }
        // No text cut or over another, in the rail or on the page.
        EXPECT_EQ(TestSupportMac::textFaultReport(harness.root(), sizeName), "");
        for (const auto& [schemeName, scheme] :
             {std::pair{"light", Platform::View::ColorScheme::light}, std::pair{"dark", Platform::View::ColorScheme::dark}})
            harness.render(QStringLiteral("setup-%1-%2-%3").arg(QString::fromLatin1(c.name), QString::fromLatin1(sizeName),
                                                                 QString::fromLatin1(schemeName)),
                           scheme);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, SetupScreenshots,
                         ::testing::Values(SetupShotCase{"privacy", OnboardingStep::privacy},
                                           SetupShotCase{"fullDiskAccess", OnboardingStep::fullDiskAccess},
                                           SetupShotCase{"mail", OnboardingStep::mail},
                                           SetupShotCase{"contactsAndCalendar", OnboardingStep::contactsAndCalendar},
                                           SetupShotCase{"iCloud", OnboardingStep::iCloud},
                                           SetupShotCase{"done", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page's row that ends in "Check again", and whether Check again shares the row with the control
// before it at that text size.
struct SetupCheckAgainRowCase {
    const char* name;
    OnboardingStep step;
    Platform::View::TypeSize size;
    // The object name of that control: a button on two of the pages and the how-to link on the
    // other two.
    const char* before; // the control Check again follows
    bool beside;
};

// gtest finds this by the parameter's type, so it has to stay in the same namespace as the struct.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const SetupCheckAgainRowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupCheckAgainRows : public SetupWindowFlow, public ::testing::WithParamInterface<SetupCheckAgainRowCase> {};

// Check again keeps the trailing end of its row; beside the control before it, centred on it, where a
// primary button's title on two lines makes the room, else under it. Every title shows whole inside
// its button, and no control runs into another or past the page, with a site or without.
TEST_P(SetupCheckAgainRows, CheckAgainEndsTheRowAndEveryTitleShowsWhole)
{
    const SetupCheckAgainRowCase& c = GetParam();
    harness.setEnvironment(Platform::View::typeSize, c.size);
    for (const bool withSite : {false, true}) {
        SCOPED_TRACE(withSite ? "with a site" : "without a site");
        parts.siteLinks = withSite ? SiteLinks::fromString(QStringLiteral("https://halvorn.example")) : std::nullopt;
        model.reset();
        startModel();
        open(c.step);
        setupFitRoot(harness, view, 640);
        const SetupPage* page = view->page();
        // Maps a widget's rectangle into the page. Controls may sit in different nested layouts,
        // and their own geometry would not be comparable.
        const auto box = [page](const QWidget* widget) { return QRect(widget->mapTo(page, QPoint(0, 0)), widget->size()); };
        QWidget* check = harness.find(setupCheckAgainId);
        QWidget* before = harness.find(QString::fromLatin1(c.before));
        ASSERT_TRUE(check && before);
        const QRect checkBox = box(check);
        const QRect beforeBox = box(before);
        EXPECT_EQ(checkBox.right(), page->width() - 1) << "Check again left the trailing end";
        if (c.beside) {
            // Two controls share a row when their vertical ranges overlap. Equal tops are not
            // required, because a button with two lines is taller than the one beside it.
            EXPECT_TRUE(checkBox.top() <= beforeBox.bottom() && beforeBox.top() <= checkBox.bottom())
                << "Check again went under the control before it: " << checkBox.y() << " against " << beforeBox.y()
                << "-" << beforeBox.bottom();
            EXPECT_GT(checkBox.left(), beforeBox.right()) << "Check again is not after the control before it";
            // One pixel of tolerance, since centring an odd height against an even one can't be
            // exact in whole pixels.
            EXPECT_LE(std::abs(checkBox.center().y() - beforeBox.center().y()), 1) << "not centred on one another";
        } else {
            EXPECT_GT(checkBox.top(), beforeBox.bottom()) << "Check again shares a row too narrow for it";
        }

        std::vector<QRect> controls;
        for (const QAbstractButton* button : page->findChildren<QAbstractButton*>())
            if (button->isVisible())
                controls.push_back(box(button));
        // Of the labels just the how-to links are controls, recognised by the start of their
        // object name; plain texts are left out.
        for (const QLabel* link : page->findChildren<QLabel*>())
            if (link->isVisible() && link->objectName().startsWith(QStringLiteral("onboarding.howTo")))
                controls.push_back(box(link));
        for (std::size_t i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(page->rect().contains(controls[i])) << controls[i].x() << "," << controls[i].y() << " "
                                                            << controls[i].width() << "x" << controls[i].height();
            // Starts at i + 1, so each pair is tested once and no control is compared with itself.
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i].intersects(controls[j])) << "controls " << i << " and " << j << " overlap";
        }

        // Collects what was really drawn in each button, line by line in drawing order, for
        // comparison with the title the button was given.
        std::map<const QWidget*, QStringList> titleLines;
        for (const auto& drawn : Platform::View::Testing::drawnTexts(harness.root())) {
            const auto* button = qobject_cast<const UI::StyledButton*>(drawn.widget.data());
            if (!button)
                continue;
            titleLines[button].push_back(drawn.text);
            // The ink must lie within the button, with half a pixel allowed for smoothed edges.
            const QRectF inside(button->mapTo(harness.root(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(inside.adjusted(-0.5, -0.5, 0.5, 0.5).contains(drawn.ink))
                << drawn.text.toStdString() << " runs out of its button " << inside.width() << "x" << inside.height();
        }
        for (const UI::StyledButton* button : page->findChildren<UI::StyledButton*>()) {
            if (!button->isVisible())
                continue;
            // Wrapping removes the space at a line's end, so the lines joined by spaces give back
            // the full title. A shortened title differs, and a button with nothing drawn has an
            // empty entry here and differs as well.
            EXPECT_EQ(titleLines[button].join(QLatin1Char(' ')).toStdString(), button->text().toStdString())
                << "the title is cut in " << button->width() << "x" << button->height();
            if (c.beside && button == before) {
                EXPECT_LE(titleLines[button].size(), 2) << "beside Check again on more than two lines";
            }
        }
        EXPECT_EQ(TestSupportMac::textFaultReport(harness.root(), c.name), "");
        // One round is enough for the pictures; both rounds would write to the same names.
        if (withSite)
            for (const auto& [schemeName, scheme] :
                 {std::pair{"light", Platform::View::ColorScheme::light}, std::pair{"dark", Platform::View::ColorScheme::dark}})
                harness.render(QStringLiteral("setup-checkAgainRow-%1-%2").arg(QString::fromLatin1(c.name), QString::fromLatin1(schemeName)),
                               scheme);
    }
}

// At the accessibility size Check again moves under the wide buttons of the contacts and cloud
// pages, but stays beside the short how-to links of the other two. At the two smaller sizes it
// stays beside in all cases.
INSTANTIATE_TEST_SUITE_P(
    Pages, SetupCheckAgainRows,
    ::testing::Values(
        SetupCheckAgainRowCase{"contactsDefault", OnboardingStep::contactsAndCalendar, Platform::View::TypeSize::large,
                               SetupID::allowButton, true},
        SetupCheckAgainRowCase{"contactsXXLarge", OnboardingStep::contactsAndCalendar, Platform::View::TypeSize::xxLarge,
                               SetupID::allowButton, true},
        SetupCheckAgainRowCase{"contactsAccessibility2", OnboardingStep::contactsAndCalendar,
                               Platform::View::TypeSize::accessibility2, SetupID::allowButton, false},
        SetupCheckAgainRowCase{"fullDiskAccessDefault", OnboardingStep::fullDiskAccess, Platform::View::TypeSize::large,
                               UI::AXID::onboardingHowToFullDiskAccess, true},
        SetupCheckAgainRowCase{"fullDiskAccessXXLarge", OnboardingStep::fullDiskAccess, Platform::View::TypeSize::xxLarge,
                               UI::AXID::onboardingHowToFullDiskAccess, true},
        SetupCheckAgainRowCase{"fullDiskAccessAccessibility2", OnboardingStep::fullDiskAccess,
                               Platform::View::TypeSize::accessibility2, UI::AXID::onboardingHowToFullDiskAccess, true},
        SetupCheckAgainRowCase{"mailDefault", OnboardingStep::mail, Platform::View::TypeSize::large,
                               UI::AXID::onboardingHowToMail, true},
        SetupCheckAgainRowCase{"mailXXLarge", OnboardingStep::mail, Platform::View::TypeSize::xxLarge,
                               UI::AXID::onboardingHowToMail, true},
        SetupCheckAgainRowCase{"mailAccessibility2", OnboardingStep::mail, Platform::View::TypeSize::accessibility2,
                               UI::AXID::onboardingHowToMail, true},
        SetupCheckAgainRowCase{"iCloudDefault", OnboardingStep::iCloud, Platform::View::TypeSize::large,
                               SetupID::openSettingsButton, true},
        SetupCheckAgainRowCase{"iCloudXXLarge", OnboardingStep::iCloud, Platform::View::TypeSize::xxLarge,
                               SetupID::openSettingsButton, true},
        SetupCheckAgainRowCase{"iCloudAccessibility2", OnboardingStep::iCloud, Platform::View::TypeSize::accessibility2,
                               SetupID::openSettingsButton, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures of single parts outside the window. The rail is drawn in four states and two sizes,
// then the switch picture, then a title too long for one line.
TEST(SetupScreenshotParts, TheRailInEachStateTheSwitchPictureAndALongTitle)
{
    Harness harness(setupStart, QSize(SetupRail::railWidth, 420));
    for (const auto& [name, step] : {std::pair{"none", std::optional<OnboardingStep>()},
                                     std::pair{"privacy", std::optional(OnboardingStep::privacy)},
                                     std::pair{"mail", std::optional(OnboardingStep::mail)},
                                     std::pair{"cloud", std::optional(OnboardingStep::iCloud)}}) {
        for (const auto& [sizeName, size] : {std::pair{"default", Platform::View::TypeSize::large},
                                             std::pair{"accessibility3", Platform::View::TypeSize::accessibility3}}) {
            harness.setEnvironment(Platform::View::typeSize, size);
            auto* rail = new SetupRail(step);
            harness.setContent(rail);
            setupFitRoot(harness, rail, SetupRail::railWidth);
            for (const OnboardingStep railStep : allOnboardingSteps) {
                const SetupRail::Row* row = rail->row(railStep);
                // Rows must keep 12 pixels free at the rail's trailing edge, even at the largest
                // text size.
                EXPECT_LE(row->geometry().right(), SetupRail::railWidth - 12) << row->shownTitle().toStdString();
                EXPECT_EQ(row->shownTitle(), title(row->step()));
                // The accessible name is the title, a comma and the state, so the part before the
                // first comma and space must be the title. This holds as long as no title contains
                // a comma followed by a space.
                EXPECT_EQ(row->accessibleName().section(QStringLiteral(", "), 0, 0), title(row->step()));
            }
            harness.render(QStringLiteral("setup-rail-%1-%2-light").arg(QString::fromLatin1(name), QString::fromLatin1(sizeName)));
            harness.render(QStringLiteral("setup-rail-%1-%2-dark").arg(QString::fromLatin1(name), QString::fromLatin1(sizeName)),
                           Platform::View::ColorScheme::dark);
        }
    }

    // Set back to the default, because the harness still has the last size from the loop above.
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::large);
    auto* mock = new Setup::ToggleMock;
    harness.setContent(mock);
    setupFitRoot(harness, mock, 380);
    harness.render(QStringLiteral("setup-switch-light"));
    harness.render(QStringLiteral("setup-switch-dark"), Platform::View::ColorScheme::dark);

    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    // From here to the end of the test this variable hides the function title(step) that the loop
    // above calls.
    auto* title = new Setup::Title(QStringLiteral("What Halvorn reads, and where it goes, and everything else it keeps"));
    harness.setContent(title);
    setupFitRoot(harness, title, 640 - SetupRail::railWidth - 60);
    // The long title must take more lines and must not be shortened with an ellipsis.
    EXPECT_GT(title->text()->drawnLines().size(), 1u);
    EXPECT_FALSE(title->text()->isElided());
    harness.render(QStringLiteral("setup-longTitle-accessibility3-light"));
}

} // namespace

namespace {

// Pictures of what the page pictures above leave out: each message the Mail page can give, the cloud
// page with a store address for the phone app, and the window used from the keyboard.
TEST_F(SetupWindowFlow, PicturesOfTheMailMessagesTheStoreLineAndTheKeyboardFocus)
{
    const auto both = [this](const QString& name) {
        harness.render(name + QStringLiteral("-light"));
        harness.render(name + QStringLiteral("-dark"), Platform::View::ColorScheme::dark);
    };
    startModel();
    open(OnboardingStep::mail);
    // 40 of 200 is a fifth, well below four fifths, so the counts and the line about continuing
    // stay on the page in each picture.
    model->setMailDownload(MailDownloadProgress{200, 40});
    // The four health values that have a message; ok is left out, since it would remove the widget
    // looked up below.
    for (const auto& [name, health] : {std::pair{"noAccess", ReaderHealth::noAccess}, std::pair{"notSetUp", ReaderHealth::notSetUp},
                                       std::pair{"formatNotRecognised", ReaderHealth::formatNotRecognised},
                                       std::pair{"nothingFound", ReaderHealth::nothingFound}}) {
        model->setOnboardingMailHealth(health);
        // Fitted again for each message, because their lengths differ and so does the height of
        // the page.
        setupFitRoot(harness, view, 640);
        auto* message = dynamic_cast<Platform::View::TextView*>(harness.find(QString::fromLatin1(SetupID::mailHealth)));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), mailHealthMessage(health));
        both(QStringLiteral("setup-mail-message-") + QString::fromLatin1(name));
    }

    // The first control the keyboard reaches shows its ring.
    QApplication::setActiveWindow(harness.root());
    // The view itself gets the focus first, so that one Tab leads to the first control inside it.
    // The ring is then expected around the control that holds the focus.
    view->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(view, Qt::Key_Tab);
    harness.settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    ASSERT_NE(Platform::View::currentFocusRing(), nullptr) << "the focus shows";
    EXPECT_EQ(Platform::View::currentFocusRing()->control(), QApplication::focusWidget());
    both(QStringLiteral("setup-mail-keyboard-focus"));

    // The view goes before the model, in the same order as in TearDown, as it still refers to that
    // model.
    harness.setContent(new QWidget);
    model.reset();
    parts.appStoreURL = QUrl(QStringLiteral("https://apps.example/app/halvorn"));
    startModel();
    open(OnboardingStep::iCloud);
    auto* phone = dynamic_cast<PhoneAppLine*>(harness.find(QString::fromLatin1(UI::AXID::onboardingIPhoneLine)));
    ASSERT_NE(phone, nullptr);
    // With a store address the line becomes an invitation to get the app; without one it says that
    // the app is coming soon, as the test of the cloud page checks.
    EXPECT_EQ(phone->label()->accessibleName(), PlatformWords::replaced(u"Get the iPhone app on the App Store"));
    setupFitRoot(harness, view, 640);
    both(QStringLiteral("setup-iCloud-store-line"));
}

} // namespace
