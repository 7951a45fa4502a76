/*
 * Drives the review screen with demo data at a fixed 09:50 and checks its queue, decisions,
 * reports, effects, drawing and motion. `ReviewScreen` joins the store, the environment, the page
 * and a shared log: a test builds it, may change the store, then calls `show`, which creates the
 * view. Clicks and typing go through the harness by accessibility id, and `takeLog` returns and
 * clears what they caused. `settle` lets pending updates land and `advance` moves animations on,
 * so a check made too early sees a half-finished state. The navigator tests place the view
 * themselves and skip `show`.
 */
#include "BerlinLocale.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Destinations.h"
#include "HalvornUI/tasks/TaskDetailView.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/components/QuoteBox.h"
#include "HalvornUI/review/ReviewView.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/UndoPill.h"
#include "HalvornUI/components/WaitingLine.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DemoData.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHideEvent>
#include <QSpontaneKeyEvent>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::ColorScheme;

namespace {

// Analytics, feedback and new requests all write into one log, so their order can be checked.
class LoggingSink final : public AnalyticsSink {
public:
    // Keeps a reference to the caller's list, not a copy, which is what lets several writers share
    // one sequence.
    explicit LoggingSink(QStringList& log) : m_log(log) {}
    // User actions are logged by their action value, giving "event questionSkipped"; other events
    // go by their own name, as in "event day_cleared".
    void track(const AnalyticsEvent& event) override
    {
        if (const auto* action = std::get_if<AnalyticsEvent::UserAction>(&event.eventCase()))
            m_log << QStringLiteral("event ") + Platform::rawValue(action->action);
        else
            m_log << QStringLiteral("event ") + event.name();
    }
    // Leaves no entry, so identifying a user cannot disturb the expected sequences.
    void identify(const QString&) override {}

private:
    QStringList& m_log;
};

// Writes bare names without the "event" prefix, so feedback and analytics stay distinguishable in
// the shared log.
class LoggingFeedback final : public RewardFeedback {
public:
    explicit LoggingFeedback(QStringList& log) : m_log(log) {}
    void tick() override { m_log << "tick"; }
    void cleared() override { m_log << "cleared"; }
    void advance() override { m_log << "advance"; }
    void caughtUp() override { m_log << "caughtUp"; }

private:
    QStringList& m_log;
};

// A plain struct instead of a googletest fixture, so a test can pick effects and motion per
// instance and build several in one body, as the front-card motion test does.
struct ReviewScreen {
    // Declared first, so it is constructed before the harness and the store and destroyed after
    // them.
    BerlinLocale locale;
    Platform::View::Testing::Harness harness{marchAt(9, 50), QSize(560, 1100)};
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    // Refers into `container`, so it has to be declared after it.
    Platform::Store::Context& context = container->mainContext();
    QStringList log;
    std::vector<std::shared_ptr<PendingAction>> created;
    QWidget* page = new QWidget;
    // This and `center` stay null until `show` runs.
    ReviewView* view = nullptr;
    RewardCenter* center = nullptr;

    // The environment is filled before any view exists, so the view finds its store, clock and
    // sinks from the start. The gap between this constructor and `show` is where tests add or
    // change records.
    explicit ReviewScreen(bool seeded = true, bool effects = true, bool reduceMotion = false)
    {
        // Saved at once, so unsaved changes found later come from the test's own decisions.
        if (seeded) {
            DemoData::seed(context, marchAt(9, 50), berlin);
            context.save();
        }
        harness.setEnvironment(UI::modelContext, QPointer<Platform::Store::Context>(&context));
        // The same 09:50 as the harness clock and the seeding, so the ages of the demo records fit
        // the screen's idea of now.
        harness.setEnvironment(halvornNow, std::optional<Date>(marchAt(9, 50)));
        harness.setEnvironment(halvornAnalytics, std::shared_ptr<AnalyticsSink>(std::make_shared<LoggingSink>(log)));
        harness.setEnvironment(rewardFeedback, std::shared_ptr<RewardFeedback>(std::make_shared<LoggingFeedback>(log)));
        harness.setEnvironment(rewardEffects, effects);
        harness.setEnvironment(Platform::View::reduceMotion, reduceMotion);
        // Plays the host's part: it notes the new request and keeps it, but does not save. That
        // lets a test see that the screen itself leaves the answer unsaved.
        harness.setEnvironment(onPendingCreated, std::function<void(std::shared_ptr<PendingAction>)>([this](std::shared_ptr<PendingAction> p) {
                                   log << "pending";
                                   created.push_back(std::move(p));
                               }));
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    void show(bool showsBackButton = false)
    {
        view = new ReviewView(showsBackButton);
        page->layout()->addWidget(view);
        harness.setContent(page);
        center = rewardLayer(page);
        // Settling last means a test starts from a finished layout.
        harness.settle();
    }

    // Needs a front card: once the queue is caught up, `frontCard()` is null and this must not be
    // called.
    QString frontText() const
    {
        const ReviewItem& item = view->frontCard()->item();
        return item.questionRecord() ? item.questionRecord()->text() : item.task()->title();
    }

    QStringList queueTexts() const
    {
        QStringList texts;
        for (const ReviewItem& item : view->items())
            texts << (item.questionRecord() ? item.questionRecord()->text() : item.task()->title());
        return texts;
    }

    // Another context closes every question and saves; the screen moves on to the first task.
    void closeQuestionsElsewhere()
    {
        // Working in a second context makes the change arrive by way of a merged save, not as a
        // decision on the screen, so it does not count as decided.
        auto other = container->makeContext();
        for (const auto& q : other->fetch<TaskQuestion>())
            q->setClosed(true);
        other->save();
        harness.settle();
        // One second outlasts the card change, so a picture taken afterwards shows no half-faded
        // card.
        harness.advance(1);
    }

    // Requires the strip to be on the page; it is gone once the queue is caught up.
    QString progressLabel() const { return harness.find(AXID::reviewProgress)->accessibleName(); }

    std::shared_ptr<TaskItem> task(const QString& title)
    {
        for (const auto& t : context.fetch<TaskItem>())
            if (t->title() == title)
                return t;
        return nullptr;
    }

    std::shared_ptr<TaskQuestion> question(const QString& text)
    {
        for (const auto& q : context.fetch<TaskQuestion>())
            if (q->text() == text)
                return q;
        return nullptr;
    }

    // Each running effect as "effect@source".
    QStringList effects() const
    {
        QStringList shown;
        for (const auto& active : center->active()) {
            const QString kind = active.effect == RewardEffect::tick ? "tick" : "cleared";
            // A source is either a fixed name, as in `cleared@caughtUp`, or a record's id written
            // without braces.
            const QString source = std::holds_alternative<QString>(active.source) ? std::get<QString>(active.source)
                                                                                  : std::get<QUuid>(active.source).toString(QUuid::WithoutBraces);
            shown << kind + "@" + source;
        }
        return shown;
    }

    // Clears as it reads, so the next check sees only what happened since.
    QStringList takeLog()
    {
        QStringList taken = log;
        log.clear();
        return taken;
    }

    // The page as drawn in a scheme, at one pixel per point.
    QImage picture(ColorScheme scheme)
    {
        // The scheme stays set after the picture is taken, so whatever the test does next is drawn
        // in it too.
        harness.setEnvironment(Platform::View::colorScheme, scheme);
        harness.settle();
        QImage image(page->size(), QImage::Format_ARGB32_Premultiplied);
        // Only the children are rendered below, so the page's own background would be missing;
        // this fill supplies the ground that the see-through colours blend with.
        image.fill(Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme));
        QPainter painter(&image);
        page->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

// These texts must match the demo data exactly, because `question` and `task` look records up by
// them and return null when nothing matches. They stand in the order of the demo queue: two
// questions, the task that looks done, then two suggestions.
const QString contractQuestion = "Should the contract go by email or by text?";
const QString quoteQuestion = "Which version of the quote did Elena ask for?";
const QString agenda = "Send the workshop agenda to Jordan";
const QString venue = "Book the venue for the spring workshop";
const QString insurance = "Renew the business insurance";

TEST(ReviewView, ShowsTheDemoQueueWithEdgesAndTags)
{
    ReviewScreen s;
    s.show();
    EXPECT_EQ(s.queueTexts(), (QStringList{contractQuestion, quoteQuestion, agenda, venue, insurance}));
    EXPECT_EQ(s.progressLabel(), "1 of 5");
    // Four cards wait behind the front one, yet two edges are shown. Near the end the number falls
    // with the queue: 1 when two are left, 0 for the last.
    EXPECT_EQ(s.view->stackLayers()->behind(), 2);
    std::vector<QString> tags;
    for (QWidget* tag : s.harness.findAll(AXID::reviewUpcomingRow))
        tags.push_back(tag->accessibleName());
    // One tag for each of the four items behind the front card. As they all fit in the list, the
    // text for further items stays empty.
    EXPECT_EQ(tags, (std::vector<QString>{"Question", "Looks done", "Suggestion", "Suggestion"}));
    EXPECT_EQ(s.view->upNext()->moreText(), "");
    EXPECT_FALSE(s.view->caughtUpBlock()->isVisible());
    // The question belongs to the contract: its task is named on the card.
    EXPECT_EQ(s.view->frontCard()->findChildren<QuoteBox*>().size(), 0);
    EXPECT_FALSE(s.harness.exists(AXID::reviewBackButton));
}

TEST(ReviewView, ASilentWaitingLineLeavesOneGapUnderTheTitle)
{
    ReviewScreen s;
    s.show();
    auto* line = s.view->findChild<WaitingLineView*>();
    ASSERT_NE(line, nullptr);
    // The precondition of this test: if something were waiting, the line would have a height and
    // the gap below would rightly be larger.
    ASSERT_EQ(line->sizeHint().height(), 0) << "the sample data has nothing waiting at 09:50";
    Platform::View::TextView* title = nullptr;
    for (auto* text : s.view->findChildren<Platform::View::TextView*>())
        if (text->text() == "Review")
            title = text;
    ASSERT_NE(title, nullptr);
    QWidget* strip = s.harness.find(AXID::reviewProgress);
    const int titleBottom = title->mapTo(s.page, QPoint(0, title->height())).y();
    // Both positions are mapped to the page, since the title and the strip need not share a
    // parent. An empty line that still took a place in the layout would add a second gap and push
    // this above 16.
    EXPECT_EQ(strip->mapTo(s.page, QPoint(0, 0)).y() - titleBottom, 16);
}

TEST(ReviewView, AnAnswerIsTrimmedReportedHandedOnThenAdvances)
{
    ReviewScreen s;
    s.show();
    auto* send = qobject_cast<QAbstractButton*>(s.harness.find(AXID::reviewSendButton));
    EXPECT_FALSE(send->isEnabled());
    // White space counts as no answer: the button stays off, and Return neither logs anything nor
    // moves on.
    s.harness.type(AXID::reviewAnswerField, " \t  ");
    EXPECT_FALSE(send->isEnabled());
    s.harness.pressReturn(AXID::reviewAnswerField);
    EXPECT_TRUE(s.log.isEmpty());
    EXPECT_EQ(s.frontText(), contractQuestion);

    // Removes the spaces typed above, so the trimming check depends only on the spaces around
    // "email".
    qobject_cast<QLineEdit*>(s.harness.find(AXID::reviewAnswerField))->clear();
    s.harness.type(AXID::reviewAnswerField, "  email  ");
    EXPECT_TRUE(send->isEnabled());
    s.harness.pressReturn(AXID::reviewAnswerField);
    // The order matters here: the answer is reported, then its request is handed to the host, and
    // the feedback for moving on comes last.
    EXPECT_EQ(s.takeLog(), (QStringList{"event questionAnswered", "pending", "advance"}));
    EXPECT_EQ(s.question(contractQuestion)->answer(), std::optional<QString>("email"));
    ASSERT_EQ(s.created.size(), 1u);
    // The request is already in the context, and there is just one, although nothing has been
    // saved yet.
    EXPECT_EQ(s.context.fetch<PendingAction>().size(), 1u);
    EXPECT_EQ(s.created[0]->questionID(), std::optional<QUuid>(s.question(contractQuestion)->id()));
    // Only the host saves the answer and its request.
    EXPECT_TRUE(s.context.hasChanges());
    EXPECT_EQ(s.progressLabel(), "2 of 5");
    EXPECT_EQ(s.frontText(), quoteQuestion);
    EXPECT_EQ(s.view->frontCard()->answer(), "");
}

TEST(ReviewView, EveryDecisionChangesItsRecordAndTheLastOneIsCaughtUp)
{
    ReviewScreen s;
    s.show();
    // Taken before the click, because afterwards the front card shows another question while this
    // record still has to be inspected.
    const auto skipped = s.question(contractQuestion);
    s.harness.click(AXID::reviewSkipButton);
    EXPECT_TRUE(skipped->closed());
    EXPECT_EQ(s.takeLog(), (QStringList{"event questionSkipped", "advance"}));
    EXPECT_EQ(s.progressLabel(), "2 of 5");

    s.harness.click(AXID::reviewSkipButton);
    s.takeLog();
    EXPECT_EQ(s.progressLabel(), "3 of 5");
    ASSERT_EQ(s.frontText(), agenda);
    const auto closed = s.task(agenda);
    // Closing settles the record in two fields: the status becomes done and the looks-done mark is
    // removed.
    s.harness.click(AXID::reviewCloseButton);
    EXPECT_EQ(closed->status(), TaskStatus::done);
    EXPECT_FALSE(closed->looksDone());
    // A close while more follow is a tick: no advance.
    EXPECT_EQ(s.takeLog(), (QStringList{"event looksDoneClosed", "tick"}));
    // The effect is tied to the task's id, so it belongs to the closed task and not to the card
    // that takes its place.
    EXPECT_EQ(s.effects(), QStringList{"tick@" + closed->id().toString(QUuid::WithoutBraces)});
    EXPECT_EQ(s.progressLabel(), "4 of 5");
    EXPECT_EQ(s.view->stackLayers()->behind(), 1);

    s.harness.click(AXID::reviewAddButton);
    EXPECT_EQ(s.task(venue)->status(), TaskStatus::active);
    EXPECT_EQ(s.takeLog(), (QStringList{"event suggestionAccepted", "advance"}));
    EXPECT_EQ(s.progressLabel(), "5 of 5");
    EXPECT_EQ(s.view->stackLayers()->behind(), 0);
    EXPECT_FALSE(s.view->upNext()->isVisible());

    // The last decision plays `caughtUp` instead of `advance`, takes away the strip and the front
    // card and sets the number of decisions back to 0.
    s.harness.click(AXID::reviewIgnoreButton);
    EXPECT_EQ(s.task(insurance)->status(), TaskStatus::dismissed);
    EXPECT_EQ(s.takeLog(), (QStringList{"event suggestionIgnored", "caughtUp"}));
    EXPECT_TRUE(s.effects().contains("cleared@caughtUp"));
    EXPECT_TRUE(s.view->caughtUpBlock()->isVisible());
    EXPECT_FALSE(s.harness.exists(AXID::reviewProgress));
    EXPECT_EQ(s.view->frontCard(), nullptr);
    EXPECT_EQ(s.view->decided(), 0);
}

TEST(ReviewView, ClosingTheLastTaskOfTheDayClearsItWithAnUndo)
{
    ReviewScreen s;
    // Leaves one active task before the screen is shown: questions are skipped, suggestions
    // dismissed and the other active tasks marked done. Going through `TaskActions` directly
    // writes nothing to the log, so the sequence checked below comes from the click alone.
    for (const auto& q : s.context.fetch<TaskQuestion>())
        TaskActions::skipQuestion(*q);
    for (const auto& t : s.context.fetch<TaskItem>()) {
        if (t->status() == TaskStatus::suggested)
            TaskActions::dismiss(*t);
        else if (t->status() == TaskStatus::active && t->title() != agenda)
            TaskActions::markDone(*t, marchAt(9, 0));
    }
    s.show();
    ASSERT_EQ(s.queueTexts(), QStringList{agenda});
    EXPECT_EQ(s.progressLabel(), "1 of 1");
    const auto task = s.task(agenda);
    const QString id = task->id().toString(QUuid::WithoutBraces);
    s.harness.click(AXID::reviewCloseButton);
    // No active task remains after this close, so the day counts as cleared. That is reported
    // after the close itself, and the feedback is `cleared` alone, without a separate `tick` or
    // `caughtUp`.
    EXPECT_EQ(s.takeLog(), (QStringList{"event looksDoneClosed", "event day_cleared", "cleared"}));
    // Three effects run for one click: the tick and the clearing at the task, and a second
    // clearing at the caught-up block.
    EXPECT_EQ(s.effects(), (QStringList{"tick@" + id, "cleared@" + id, "cleared@caughtUp"}));
    // The view remembers which task cleared the day, and the undo below makes that task active
    // again.
    EXPECT_EQ(s.view->clearedBy(), task);
    ASSERT_TRUE(s.harness.exists(AXID::reviewPillUndoButton));
    EXPECT_TRUE(s.view->caughtUpBlock()->isVisible());

    s.harness.click(AXID::reviewPillUndoButton);
    EXPECT_EQ(task->status(), TaskStatus::active);
    // The pill needs time to leave the page before its absence can be checked.
    s.harness.advance(1);
    EXPECT_FALSE(s.harness.exists(AXID::reviewPillUndoButton));
}

TEST(ReviewView, ANewerStoreRefusesEveryDecisionButReportsTheSkip)
{
    ReviewScreen s;
    // With this record saved before `show`, the screen's decisions are turned down: the records
    // keep their values and the queue does not move.
    s.context.insert(StoreMeta::make(3));
    s.context.save();
    s.show();
    // Kept to compare addresses later: a refused decision must leave this very card in place, not
    // build an equal one.
    const auto card = s.view->frontCard();
    s.harness.click(AXID::reviewSkipButton);
    EXPECT_EQ(s.takeLog(), QStringList{"event questionSkipped"});
    EXPECT_FALSE(s.question(contractQuestion)->closed());
    EXPECT_EQ(s.view->frontCard(), card);
    EXPECT_EQ(s.view->decided(), 0);
    EXPECT_EQ(s.progressLabel(), "1 of 5");

    s.harness.type(AXID::reviewAnswerField, "email");
    s.harness.click(AXID::reviewSendButton);
    // The event is logged although the answer is refused. No request is created, and the typed
    // text stays in the field, so it is not lost.
    EXPECT_EQ(s.takeLog(), QStringList{"event questionAnswered"});
    EXPECT_TRUE(s.created.empty());
    EXPECT_EQ(s.view->frontCard()->answer(), "email");

    // The looks-done card at the front: Close reports nothing, plays nothing and stays.
    auto other = s.container->makeContext();
    // Setting the field directly in another context still works here; the refusal concerns
    // decisions made on the screen. This is how the looks-done card gets to the front.
    for (const auto& q : other->fetch<TaskQuestion>())
        q->setClosed(true);
    other->save();
    s.harness.settle();
    ASSERT_EQ(s.frontText(), agenda);
    const auto closeCard = s.view->frontCard();
    s.harness.click(AXID::reviewCloseButton);
    EXPECT_TRUE(s.takeLog().isEmpty());
    EXPECT_TRUE(s.effects().isEmpty());
    EXPECT_EQ(s.task(agenda)->status(), TaskStatus::active);
    EXPECT_EQ(s.view->frontCard(), closeCard);
    // Three tasks are left and none of the refused clicks counted as a decision.
    EXPECT_EQ(s.progressLabel(), "1 of 3");
}

TEST(ReviewView, TypedTextSurvivesOtherSavesUntilItsQuestionGoes)
{
    ReviewScreen s;
    s.show();
    const auto card = s.view->frontCard();
    s.harness.type(AXID::reviewAnswerField, "by em");

    auto other = s.container->makeContext();
    for (const auto& t : other->fetch<TaskItem>())
        if (t->title() == venue)
            t->setReason("Asked again today.");
    other->save();
    s.harness.settle();
    // A save that does not touch the front question keeps the same card object, and with it the
    // half-typed text. Replacing the card on each merge would wipe what the user is writing.
    EXPECT_EQ(s.view->frontCard(), card);
    EXPECT_EQ(s.view->frontCard()->answer(), "by em");

    for (const auto& q : other->fetch<TaskQuestion>())
        if (q->text() == contractQuestion)
            TaskActions::skipQuestion(*q);
    s.harness.settle();
    // Once its own question is gone, the card is replaced, and the half-typed answer must not
    // carry over to the next question.
    EXPECT_NE(s.view->frontCard(), card);
    EXPECT_EQ(s.frontText(), quoteQuestion);
    EXPECT_EQ(s.view->frontCard()->answer(), "");
    EXPECT_EQ(qobject_cast<QLineEdit*>(s.harness.find(AXID::reviewAnswerField))->text(), "");
    // Nothing was decided here: the strip starts over on the new front.
    EXPECT_EQ(s.progressLabel(), "1 of 4");
    EXPECT_TRUE(s.log.isEmpty());
}

TEST(ReviewView, AQuestionWithoutItsTaskStillWorks)
{
    ReviewScreen s;
    auto lone = TaskQuestion::make(std::nullopt, "Who should get the minutes?", marchAt(8, 0));
    s.context.insert(lone);
    // Refers to a task id that no task has, whereas `lone` has no task id at all. The creation
    // times of 08:00 and 08:30 put both ahead of the demo questions.
    auto orphan = TaskQuestion::make(QUuid::createUuid(), "Is the office closed on Friday?", marchAt(8, 30));
    s.context.insert(orphan);
    s.context.save();
    s.show();
    ASSERT_EQ(s.frontText(), "Who should get the minutes?");
    EXPECT_FALSE(s.view->frontCard()->showsTaskLine());
    s.harness.click(AXID::reviewSkipButton);
    EXPECT_TRUE(lone->closed());
    ASSERT_EQ(s.frontText(), "Is the office closed on Friday?");
    EXPECT_FALSE(s.view->frontCard()->showsTaskLine());
    s.harness.type(AXID::reviewAnswerField, "yes");
    s.harness.click(AXID::reviewSendButton);
    EXPECT_EQ(orphan->answer(), std::optional<QString>("yes"));
    ASSERT_EQ(s.frontText(), contractQuestion);
    // The contrast to the two cards before: this question's task exists, so its line is shown.
    EXPECT_TRUE(s.view->frontCard()->showsTaskLine());
}

TEST(ReviewView, LeavingTheScreenStartsTheVisitOver)
{
    ReviewScreen s;
    s.show();
    s.harness.click(AXID::reviewSkipButton);
    EXPECT_EQ(s.progressLabel(), "2 of 5");
    // A minimised window hides spontaneously and keeps the count.
    QHideEvent minimised;
    // Qt marks hide events from the window system as spontaneous, and a call to `hide()` does not
    // produce one. The flag is therefore set by hand and the event delivered directly to the view.
    QSpontaneKeyEvent::setSpontaneous(&minimised);
    qApp->notify(s.view, &minimised);
    EXPECT_EQ(s.view->decided(), 1);

    // An ordinary hide ends the visit, so the count starts again at 1. The skipped question stays
    // closed, which is why four are left and not five.
    s.view->hide();
    s.view->show();
    s.harness.settle();
    EXPECT_EQ(s.progressLabel(), "1 of 4");
}

TEST(ReviewView, TheFrontCardMovesOnlyInFullMotion)
{
    for (const bool reduce : {false, true}) {
        ReviewScreen s(true, true, reduce);
        s.show();
        s.harness.click(AXID::reviewSkipButton);
        // Short enough to be inside both animations, so the cards are caught partly faded.
        s.harness.advance(0.05);
        // The effect object exists only while the card is entering; its absence further down is
        // how the test knows that the motion has ended.
        auto* entrance = dynamic_cast<CardEntrance*>(s.view->frontCard()->graphicsEffect());
        ASSERT_NE(entrance, nullptr) << reduce;
        EXPECT_GT(entrance->presence(), 0);
        EXPECT_LT(entrance->presence(), 1);
        ASSERT_EQ(s.view->leavingCardCount(), 1);
        // Reduced motion keeps the fade but drops the movement: both cards stay at offset 0. In
        // full motion the entering card is somewhere within 24 points and the leaving one within
        // 48.
        if (reduce) {
            EXPECT_EQ(entrance->currentOffset(), 0);
            EXPECT_EQ(s.view->leavingCardOffsets(), std::vector<double>{0});
        } else {
            EXPECT_GT(entrance->currentOffset(), 0);
            EXPECT_LT(entrance->currentOffset(), 24);
            EXPECT_GT(s.view->leavingCardOffsets()[0], 0);
            EXPECT_LT(s.view->leavingCardOffsets()[0], 48);
        }
        // Together with the 0.05 already passed this makes 0.25 s for the reduced case and 0.35 s
        // for the full one, past the end of each animation.
        s.harness.advance(reduce ? 0.2 : 0.3);
        EXPECT_EQ(s.view->frontCard()->graphicsEffect(), nullptr);
        // Leaving cards must be gone as well, or old cards would pile up with each decision.
        EXPECT_EQ(s.view->leavingCardCount(), 0);
    }
    // Effects off, reduce motion off: no animation at all.
    ReviewScreen s(true, false, false);
    s.show();
    s.harness.click(AXID::reviewSkipButton);
    EXPECT_EQ(s.view->frontCard()->graphicsEffect(), nullptr);
    EXPECT_EQ(s.view->leavingCardCount(), 0);
}

// The colour `top` makes over the opaque `base`.
QColor over(const QColor& top, const QColor& base)
{
    // The usual blend for an opaque base: each channel is top × a + base × (1 − a). White at alpha
    // 217 over black has a = 217 / 255, about 0.85, and gives about 217 per channel.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + base.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + base.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + base.blueF() * (1 - a)));
}

// The largest difference in any one channel, with alpha ignored: (10, 20, 30) against (12, 20, 25)
// gives 5. The checks allow a small distance because blending and rounding shift the values
// slightly.
int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class ReviewProbes : public ::testing::TestWithParam<ColorScheme> {};

// Looks at single pixels whose places follow from the layout, and compares them with colours
// worked out from the palette, so no stored picture is needed.
TEST_P(ReviewProbes, EdgesStripAndQuoteBarDrawWhereAndHowTheyShould)
{
    const ColorScheme scheme = GetParam();
    ReviewScreen s;
    s.show();
    QImage image = s.picture(scheme);
    QWidget* card = s.view->frontCard();
    // `QRect::bottom()` is the last row inside the card, so `bottom() + 5` is the fifth row below
    // it.
    const QRect cardRect(card->mapTo(s.page, QPoint(0, 0)), card->size());
    const int mid = cardRect.center().x();
    const auto pixel = [&](int x, int y) { return image.pixelColor(x, y); };
    const QColor edgeColour = Palette::controlBackground().resolved(scheme);

    // The front edge shows from the card's bottom to 9 points below it, 12 points in from each side.
    const int frontY = cardRect.bottom() + 5;
    // Six points in lies outside the front edge, which starts at 12, so this pixel shows the
    // ground beside it. The next sample, 30 below the card, is past both edges.
    const QColor besideEdges = pixel(cardRect.left() + 6, frontY);
    const QColor clearBelow = pixel(cardRect.left() + 6, cardRect.bottom() + 30);
    // Beside the edges lies only the front card's own soft shadow, and only in the light.
    const int shadowed = scheme == ColorScheme::light ? 6 : 2;
    EXPECT_LE(distance(besideEdges, clearBelow), shadowed);
    EXPECT_LE(distance(pixel(cardRect.right() - 6, frontY), clearBelow), shadowed);
    // The front edge is the card's colour at alpha 217 over the ground beside it. The expected
    // value is computed from the sampled ground, so it holds in both schemes.
    EXPECT_LE(distance(pixel(mid, frontY), over(QColor(edgeColour.red(), edgeColour.green(), edgeColour.blue(), 217), besideEdges)), 4);
    // Twenty points in is inside the front edge, so the edge has to be visible here, not only in
    // the middle.
    EXPECT_GT(distance(pixel(cardRect.left() + 20, frontY), besideEdges), 0);
    // The back edge, 24 in, reaches 17 below; past it only the shadow, and only in light.
    const QColor backEdge = pixel(mid, cardRect.bottom() + 14);
    // Fourteen below the card is past the front edge's 9 and before the back edge's 17, so only
    // the back edge can colour this pixel. The sample 18 in lies outside its inset of 24 and must
    // show plain ground.
    EXPECT_GT(distance(backEdge, besideEdges), 0);
    EXPECT_LE(distance(pixel(cardRect.left() + 18, cardRect.bottom() + 14), clearBelow), shadowed);
    const QColor underBack = pixel(mid, cardRect.bottom() + 19);
    const QColor underBackBeside = pixel(cardRect.left() + 6, cardRect.bottom() + 19);
    if (scheme == ColorScheme::light)
        EXPECT_GE(distance(underBack, underBackBeside), 2);
    else
        EXPECT_LE(distance(underBack, underBackBeside), 1);

    // The strip: the first of five segments lit, the rest on the track.
    QWidget* strip = s.harness.find(AXID::reviewProgress);
    const QPoint stripAt = strip->mapTo(s.page, QPoint(0, 0));
    const auto rects = ProgressStrip::segmentRects(5, strip->width());
    // Two points past the first segment lies in the gap before the second, which gives the ground
    // that the translucent track is blended over.
    const QColor stripBase = pixel(stripAt.x() + static_cast<int>(rects[0].right()) + 2, stripAt.y() + 2);
    EXPECT_LE(distance(pixel(stripAt.x() + static_cast<int>(rects[0].center().x()), stripAt.y() + 2), Palette::accent().resolved(scheme)), 2);
    for (int i = 1; i < 5; ++i)
        EXPECT_LE(distance(pixel(stripAt.x() + static_cast<int>(rects[static_cast<std::size_t>(i)].center().x()), stripAt.y() + 2),
                           over(Palette::track().resolved(scheme), stripBase)),
                  2)
            << i;

    // The looks-done card's quote bar is drawn in the tertiary colour.
    s.closeQuestionsElsewhere();
    ASSERT_EQ(s.frontText(), agenda);
    // A new picture is needed, because the first one shows the question card.
    image = s.picture(scheme);
    auto* quote = s.view->frontCard()->findChild<QuoteBox*>();
    ASSERT_NE(quote, nullptr);
    const QPoint quoteAt = quote->mapTo(s.page, QPoint(0, 0));
    // Six points in is beyond the bar and gives the box's own fill; the bar is sampled 1 point in
    // and compared with its translucent colour over that fill.
    const QColor fill = pixel(quoteAt.x() + 6, quoteAt.y() + quote->height() / 2);
    EXPECT_LE(distance(pixel(quoteAt.x() + 1, quoteAt.y() + quote->height() / 2),
                       over(Platform::View::systemColor(Platform::View::SystemColor::tertiaryLabel, scheme), fill)),
              3);
}

// A card made after the appearance and the text size changed (every card after the first) draws
// with them: its symbol in the dark's secondary colour at the large size, its field and quote in the
// large body text.
TEST(ReviewView, CardsMadeAfterTheLookChangedFollowIt)
{
    ReviewScreen s(true, false, true);
    s.show();
    // Changed after `show`, so the first card was built under the old look. The skip below then
    // creates a new card, and that one is examined.
    s.harness.setEnvironment(Platform::View::colorScheme, ColorScheme::dark);
    s.harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    s.harness.settle();
    s.harness.click(AXID::reviewSkipButton);
    s.harness.advance(1);
    ASSERT_EQ(s.frontText(), quoteQuestion);
    ReviewCard* card = s.view->frontCard();
    // The expected sizes are asked from the typography for this card, so the test follows the text
    // size set above and contains no fixed point sizes.
    const double body = Platform::View::font(card, Platform::View::TextStyle::body).pointSizeF();
    const double subheadline = Platform::View::font(card, Platform::View::TextStyle::subheadline).pointSizeF();
    EXPECT_EQ(card->findChild<QLineEdit*>()->font().pointSizeF(), body);

    // The task line: the symbol sits before the task's title, as tall as the line's text.
    const auto taskID = s.question(quoteQuestion)->taskID();
    ASSERT_TRUE(taskID.has_value());
    // The label carries no id of its own here, so it is found by its text, and that means looking
    // up the title of the question's task first.
    QString taskTitle;
    for (const auto& task : s.context.fetch<TaskItem>())
        if (task->id() == *taskID)
            taskTitle = task->title();
    Platform::View::TextView* label = nullptr;
    for (auto* text : card->findChildren<Platform::View::TextView*>())
        if (text->text() == taskTitle)
            label = text;
    ASSERT_NE(label, nullptr);
    const QImage image = s.picture(ColorScheme::dark);
    const QPoint labelAt = label->mapTo(s.page, QPoint(0, 0));
    // The area just left of the title, where the symbol sits. For a 20-point font it starts 32
    // pixels before the label and is 30 wide, which leaves 2 columns free so that the title's own
    // pixels do not get in.
    const QRect before(labelAt.x() - static_cast<int>(subheadline * 1.6), labelAt.y(), static_cast<int>(subheadline * 1.6) - 2,
                       label->height());
    const QColor ground = Palette::controlBackground().resolved(ColorScheme::dark);
    // The two start the wrong way round, so the first strong pixel sets both. If none is found,
    // `bottom - top` is negative and the size check below fails.
    int top = before.bottom();
    int bottom = before.top();
    int strongest = 0;
    for (int y = before.top(); y <= before.bottom(); ++y)
        for (int x = before.left(); x <= before.right(); ++x) {
            const int d = distance(image.pixelColor(x, y), ground);
            strongest = std::max(strongest, d);
            // Weak pixels at the symbol's soft borders are not measured; only clearly coloured
            // ones count towards its height.
            if (d > 40) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    EXPECT_GT(strongest, 80) << "the symbol shows on the dark card";
    EXPECT_GE(bottom - top, static_cast<int>(subheadline * 0.6)) << "the symbol has the large size";

    // The next cards quote their message in the large body text.
    s.closeQuestionsElsewhere();
    ASSERT_EQ(s.frontText(), agenda);
    auto* quote = s.view->frontCard()->findChild<QuoteBox*>();
    ASSERT_NE(quote, nullptr);
    for (auto* text : quote->findChildren<Platform::View::TextView*>())
        EXPECT_GE(text->currentFont().pointSizeF(), Platform::View::font(quote, Platform::View::TextStyle::caption).pointSizeF()) << text->text().toStdString();
    // The quote box holds several texts, and the smaller ones may stay at caption size. At least
    // one, the quote itself, must have the body size.
    bool quoteInBody = false;
    for (auto* text : quote->findChildren<Platform::View::TextView*>())
        quoteInBody = quoteInBody || text->currentFont().pointSizeF() == body;
    EXPECT_TRUE(quoteInBody);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ReviewProbes, ::testing::Values(ColorScheme::light, ColorScheme::dark));

} // namespace

namespace {

// One look per case (a text size and a scheme), so that each case renders one picture per state.
struct ReviewLook {
    const char* name;
    Platform::View::TypeSize size;
    ColorScheme scheme;
};

class ReviewScreenshots : public ::testing::TestWithParam<ReviewLook> {
protected:
    // Builds the picture's name from state, size and scheme, for example
    // "review-question-ax3-dark"; the large size adds nothing. The look's `name` only labels the
    // test case. What is checked is that a picture came out, not what it shows.
    void render(ReviewScreen& s, const QString& state) const
    {
        const ReviewLook& look = GetParam();
        const QString sized = look.size == Platform::View::TypeSize::large ? state : state + "-ax3";
        EXPECT_FALSE(s.harness.render(sized + (look.scheme == ColorScheme::light ? "-light" : "-dark"), look.scheme).isEmpty());
    }
};

TEST_P(ReviewScreenshots, EveryKindOfCardCaughtUpAndAFrameMidTransition)
{
    ReviewScreen s;
    // Created at 08:00, so it comes before the demo questions, and it has no task, which gives the
    // picture of a question card without a task line.
    auto lone = TaskQuestion::make(std::nullopt, "Who should get the minutes of Monday's meeting?", marchAt(8, 0));
    s.context.insert(lone);
    s.context.save();
    s.show();
    s.harness.setEnvironment(Platform::View::typeSize, GetParam().size);
    s.harness.settle();
    ASSERT_EQ(s.frontText(), lone->text());
    render(s, "review-question-alone");
    s.harness.click(AXID::reviewSkipButton);
    s.harness.advance(1);
    ASSERT_EQ(s.frontText(), contractQuestion);
    render(s, "review-question");

    s.harness.click(AXID::reviewSkipButton);
    // Part of the way through the full-motion card change, so the picture holds the leaving and
    // the entering card together. The full second afterwards finishes it before the next click.
    s.harness.advance(0.12);
    render(s, "review-transition");
    s.harness.advance(1);
    s.harness.click(AXID::reviewSkipButton);
    s.harness.advance(1);
    ASSERT_EQ(s.frontText(), agenda);
    render(s, "review-looksDone");
    // Keep also takes the task out of the queue, so the first suggestion moves to the front.
    s.harness.click(AXID::reviewKeepButton);
    s.harness.advance(1);
    ASSERT_EQ(s.frontText(), venue);
    render(s, "review-suggestion");
    // Two clicks with no time in between: the second acts on the new front card at once, so
    // decisions do not have to wait for the transition.
    s.harness.click(AXID::reviewIgnoreButton);
    s.harness.click(AXID::reviewIgnoreButton);
    s.harness.advance(3);
    ASSERT_TRUE(s.view->caughtUpBlock()->isVisible());
    render(s, "review-caughtUp");
}

INSTANTIATE_TEST_SUITE_P(Looks, ReviewScreenshots,
                         ::testing::Values(ReviewLook{"light", Platform::View::TypeSize::large, ColorScheme::light},
                                           ReviewLook{"dark", Platform::View::TypeSize::large, ColorScheme::dark},
                                           ReviewLook{"ax3Light", Platform::View::TypeSize::accessibility3, ColorScheme::light},
                                           ReviewLook{"ax3Dark", Platform::View::TypeSize::accessibility3, ColorScheme::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(HalvornDestinations, PushedReviewHasItsBackButtonAndTasksOpenTheirPage)
{
    ReviewScreen s;
    // The root is made without a back button. The destinations are registered before the first
    // push, since a route needs them to find the page it opens.
    Platform::View::Navigator<HalvornRoute> navigator(new ReviewView(false), {});
    halvornDestinations(navigator);
    s.page->layout()->addWidget(navigator.widget());
    s.harness.setContent(s.page);
    s.harness.settle();
    EXPECT_FALSE(s.harness.exists(AXID::reviewBackButton));

    navigator.push(HalvornRoute::review());
    s.harness.settle();
    auto* pushed = qobject_cast<ReviewView*>(navigator.widget()->top());
    ASSERT_NE(pushed, nullptr);
    EXPECT_TRUE(pushed->showsBackButton());
    EXPECT_FALSE(s.harness.render("review-pushed-light").isEmpty());
    EXPECT_FALSE(s.harness.render("review-pushed-dark", ColorScheme::dark).isEmpty());
    s.harness.click(AXID::reviewBackButton);
    // A click on the back button has to change the navigator's path as well as the visible page;
    // depth 0 means that only the root is left.
    EXPECT_TRUE(navigator.path().empty());
    EXPECT_EQ(navigator.widget()->depth(), 0);
    EXPECT_FALSE(s.harness.exists(AXID::reviewBackButton));

    // A fresh screen for every push.
    navigator.push(HalvornRoute::review());
    // The addresses can be compared because the first screen is still on the stack during the
    // second push, so its memory cannot have been used again.
    QWidget* first = navigator.widget()->top();
    navigator.push(HalvornRoute::review());
    EXPECT_NE(navigator.widget()->top(), first);
    navigator.popTo(0);

    // No task has this random id; the check is only that a task route opens the task page.
    navigator.push(HalvornRoute::task(QUuid::createUuid()));
    s.harness.settle();
    EXPECT_NE(qobject_cast<TaskDetailView*>(navigator.widget()->top()), nullptr);
}

// The main window's own review screen is shown again after another page: its visit starts over.
TEST(HalvornDestinations, TheRootScreenCountsAgainAfterAnotherPage)
{
    ReviewScreen s;
    auto* root = new ReviewView(false);
    Platform::View::Navigator<HalvornRoute> navigator(root, {});
    halvornDestinations(navigator);
    s.page->layout()->addWidget(navigator.widget());
    s.harness.setContent(s.page);
    s.harness.settle();
    s.harness.click(AXID::reviewSkipButton);
    EXPECT_EQ(s.harness.find(AXID::reviewProgress)->accessibleName(), "2 of 5");
    // Any other page will do to cover the root, so the id need not belong to a task.
    navigator.push(HalvornRoute::task(QUuid::createUuid()));
    s.harness.settle();
    navigator.pop();
    s.harness.settle();
    // Being covered by a page counts as leaving, so the decision is forgotten. The skipped
    // question remains closed, hence "1 of 4" instead of "2 of 5".
    EXPECT_EQ(root->decided(), 0);
    EXPECT_EQ(s.harness.find(AXID::reviewProgress)->accessibleName(), "1 of 4");
}

} // namespace

namespace {

struct ColumnCase {
    const char* name;
    bool effects;
    bool reduce;
    double duration; // 0: no animation
};

class ReviewColumn : public ::testing::TestWithParam<ColumnCase> {};

// The looks-done card is taller than the suggestion after it: the card stack, and with it everything
// below in the column, moves to the new height over the motion mode's animation.
TEST_P(ReviewColumn, FollowsTheNewFrontCardsHeight)
{
    const ColumnCase c = GetParam();
    ReviewScreen s(true, c.effects, c.reduce);
    // With the questions out of the way before `show`, the looks-done card is in front and the
    // shorter suggestion card follows it.
    for (const auto& q : s.context.fetch<TaskQuestion>())
        TaskActions::skipQuestion(*q);
    s.show();
    ASSERT_EQ(s.frontText(), agenda);
    const int before = s.view->cardStack()->height();
    const int upNextBefore = s.view->upNext()->mapTo(s.page, QPoint(0, 0)).y();
    s.harness.click(AXID::reviewKeepButton);
    ASSERT_EQ(s.frontText(), venue);
    // Half of the duration, 0.15 s for full motion, falls inside the animation, where the height
    // must lie strictly between the two end values. Without animation a tiny step is enough.
    s.harness.advance(c.duration > 0 ? c.duration / 2 : 0.01);
    const int during = s.view->cardStack()->height();
    s.harness.advance(1);
    const int after = s.view->cardStack()->height();
    // Guards the test's own premise: if the second card were not shorter, the comparisons after it
    // would mean nothing.
    ASSERT_LT(after, before);
    if (c.duration > 0) {
        EXPECT_GT(during, after);
        EXPECT_LT(during, before);
    } else {
        // The new height is in place right after the decision and does not change during the next
        // second.
        EXPECT_EQ(during, after);
    }
    // The list below the stack has moved up with it, so the freed space is really given back to
    // the column.
    EXPECT_LT(s.view->upNext()->mapTo(s.page, QPoint(0, 0)).y(), upNextBefore);
}

// Reduced motion still animates the height, only faster, 0.2 s against 0.3 s, although the cards
// themselves do not slide in that mode. With effects off and reduced motion off, nothing is
// animated.
INSTANTIATE_TEST_SUITE_P(Motion, ReviewColumn,
                         ::testing::Values(ColumnCase{"full", true, false, 0.3}, ColumnCase{"fade", true, true, 0.2},
                                           ColumnCase{"instant", false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
