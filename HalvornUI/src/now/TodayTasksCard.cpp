/*
 * Keeps a short list of today's open tasks drawn from a live store query, and hides itself when
 * the day has nothing to show. Store changes, a new time and changes in the held rows all end in
 * redraw, which works out the rows, updates the keyed list and swaps in the empty texts if no row
 * is left. A tick goes the other way: it completes the task, then holds its row for a moment, so
 * the row stays in the list although the task is no longer open. While the card is not following,
 * redraw only marks it stale, and setFollowing catches up later.
 */
#include "HalvornUI/now/TodayTasksCard.h"

#include "HalvornUI/components/Completion.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/SectionHeader.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TaskRow.h"
#include "HalvornUI/components/TextOrder.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DayNumbers.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformStore/StoreError.h>
#include <PlatformView/Identity.h>
#include <PlatformView/KeyedList.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/TextView.h>

#include <QCoreApplication>
#include <QHideEvent>
#include <QSet>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn::UI {

using Platform::View::Animation;
namespace Environment = Platform::View::Environment;
using Platform::View::TextStyle;
using Platform::View::TextView;

namespace {

// Q_ASSERT vanishes in builds without debug checks, so this catches a call from a wrong thread
// during development but does not stop one in a release build. The parameter is not read, hence
// the maybe_unused.
void assertMainThread([[maybe_unused]] const QObject* object)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

// Gives the first sort key of order(): now before today. The other buckets share rank 2, so among
// themselves they are sorted by due date and title alone.
int bucketRank(Bucket bucket)
{
    switch (bucket) {
    case Bucket::now: return 0;
    case Bucket::today: return 1;
    default: return 2;
    }
}

// One entry of the card: a divider under the title from the second entry on, then the row.
class TodayEntry final : public QWidget {
public:
    TodayEntry(std::shared_ptr<TaskItem> task, Platform::Date now, const QString& tickID, const QString& rowID,
               TaskRowView::Open open, std::function<void()> onTick)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_divider = new Divider(36, this);
        column->addWidget(m_divider);
        m_row = new TaskRowView(std::move(task), now, tickID, rowID, std::move(open), std::move(onTick), this);
        m_row->setContentsMargins(0, 4, 0, 4);
        column->addWidget(m_row);
    }

    // Runs for a new entry and again on later updates, because an entry's index changes when rows
    // above it come or go. An entry that moves from index 1 to 0 loses its divider here.
    void place(int index, Platform::Date now)
    {
        m_divider->setVisible(index > 0);
        m_row->setNow(now);
    }

private:
    Divider* m_divider;
    TaskRowView* m_row;
};

} // namespace

TodayTasksCard::TodayTasksCard(Platform::Date now, Platform::View::Binding<std::shared_ptr<TaskItem>> lastDone,
                               std::optional<QString> header, QString tickID, QString rowID, bool isShowing,
                               OpenAction open, QWidget* parent)
    : QWidget(parent)
    , m_now(now)
    , m_lastDone(std::move(lastDone))
    , m_tickID(std::move(tickID))
    , m_rowID(std::move(rowID))
    , m_showing(isShowing)
    , m_open(std::move(open))
    , m_pending(new PendingTickWork(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (header)
        layout->addWidget(sectionHeader(*header, this));

    auto* rowsCard = new Card(12, this);
    m_rowsCard = rowsCard;
    m_rows = new Platform::View::KeyedList(rowsCard);
    m_rows->setSpacing(0);
    rowsCard->contentLayout()->addWidget(m_rows);
    layout->addWidget(rowsCard);

    auto* emptyCard = new Card(12, this);
    m_emptyCard = emptyCard;
    auto* texts = new QWidget(emptyCard);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 6, 0, 6);
    textColumn->setSpacing(4);
    auto* title = new TextView(tr("Nothing else needs you today."), TextStyle::headline, texts);
    auto* detail = new TextView(tr("New tasks show up here when your %1 finds them.").arg(PlatformWords::ours(PlatformWords::computer)), TextStyle::subheadline, texts);
    detail->setColor(Platform::View::systemColor(Platform::View::SystemColor::secondaryLabel));
    for (TextView* text : {title, detail}) {
        text->setAlignment(Qt::AlignHCenter);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Read as one element with both sentences.
        Platform::View::markDecorative(text);
        textColumn->addWidget(text);
    }
    texts->setAccessibleName(title->text() + QLatin1Char(' ') + detail->text());
    emptyCard->contentLayout()->addWidget(texts);
    layout->addWidget(emptyCard);
    // Starts hidden because showEmptyTexts acts only when its flag changes; the first redraw shows
    // the texts if there are no rows.
    emptyCard->hide();

    // A missing animation is turned into Animation::none() on purpose. The rows change at once
    // either way, but redraw takes the mere presence of a value as leave to animate the empty
    // texts.
    connect(m_pending, &PendingTickWork::closingChanged, this,
            [this](std::optional<Animation> animation) { redraw(animation ? animation : std::optional<Animation>(Animation::none())); });
    Environment::observe<QPointer<Platform::Store::Context>>(
        this, modelContext, [this](const QPointer<Platform::Store::Context>&) { refresh(); });
    // Has to come last: redraw uses the list, both cards and m_pending, and also attaches the
    // first query.
    redraw();
}

TodayTasksCard::~TodayTasksCard()
{
    // The holds and the moment go with their owner; nothing may fire into a card being destroyed.
    m_pending->disconnect(this);
    m_pending->cancelAll();
}

// Keeps active, undeferred tasks of the now and today buckets in a sorted list that holds one
// extra entry for a moment. With a limit of three and tasks of one bucket due at 5, 3, 9 and 4,
// the list grows to 3, 5, 9; then 4 precedes 9, goes in to make 3, 4, 5, 9, and 9 is dropped.
TodayTasksCard::Tasks TodayTasksCard::openToday(const Tasks& tasks, Platform::Date now)
{
    // The first few in order, kept as the list is read: a store holds hundreds of open tasks and the
    // card shows three. A task goes after those it ties with, as a stable sort would put it.
    Tasks open;
    open.reserve(shownAtMost + 1);
    const auto precedes = [](const std::shared_ptr<TaskItem>& a, const std::shared_ptr<TaskItem>& b) { return order(*a, *b); };
    for (const auto& task : tasks) {
        const Bucket bucket = task->bucket();
        if (task->status() != TaskStatus::active || (bucket != Bucket::now && bucket != Bucket::today) || task->isDeferred(now))
            continue;
        // With a full list, a task that merely ties with the last one is skipped too. The earlier
        // task keeps the place, which is what a stable sort followed by a cut would give.
        if (open.size() == static_cast<std::size_t>(shownAtMost) && !precedes(task, open.back()))
            continue;
        open.insert(std::upper_bound(open.begin(), open.end(), task, precedes), task);
        if (open.size() > static_cast<std::size_t>(shownAtMost))
            open.pop_back();
    }
    return open;
}

// Compares bucket rank, then due time, then title. A task without a due date counts as due at
// infinity, so it follows the dated ones of its bucket; two undated tasks compare equal there and
// fall through to the title.
bool TodayTasksCard::order(const TaskItem& a, const TaskItem& b)
{
    const int rankA = bucketRank(a.bucket());
    const int rankB = bucketRank(b.bucket());
    if (rankA != rankB)
        return rankA < rankB;
    constexpr double undated = std::numeric_limits<double>::infinity();
    const auto dueA = a.dueAt();
    const auto dueB = b.dueAt();
    const double secondsA = dueA ? dueA->secondsSince1970() : undated;
    const double secondsB = dueB ? dueB->secondsSince1970() : undated;
    if (secondsA != secondsB)
        return secondsA < secondsB;
    return textPrecedes(a.title(), b.title());
}

// Adds the held tasks to the open ones, since a ticked task no longer passes openToday. The result
// may exceed shownAtMost: three open tasks and one held make four rows. A held id that is missing
// from tasks adds nothing, and the present set keeps a task from appearing twice.
TodayTasksCard::Tasks TodayTasksCard::rows(const Tasks& tasks, const QList<QUuid>& closing, Platform::Date now)
{
    Tasks shown = openToday(tasks, now);
    if (!closing.isEmpty()) {
        QSet<QUuid> present;
        for (const auto& task : shown)
            present.insert(task->id());
        for (const auto& task : tasks) {
            if (closing.contains(task->id()) && !present.contains(task->id())) {
                present.insert(task->id());
                shown.push_back(task);
            }
        }
        // Held tasks were appended at the end, so the sort puts them back among the others. Open
        // tasks due at 10 and 30 with a held one due at 20 in the same bucket arrive as 10, 30, 20
        // and leave as 10, 20, 30.
        std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return order(*a, *b); });
    }
    return shown;
}

// Reduced motion is tested first, so it gives the shorter 0.2 curve even when reward effects are
// on. With neither setting on there is no animation at all, which callers must handle.
std::optional<Animation> TodayTasksCard::holdAnimation() const
{
    const bool reduced = Environment::value(this, Platform::View::reduceMotion);
    if (reduced)
        return Animation::curve(Platform::View::easeInOut, 0.2);
    if (Environment::value(this, rewardEffects))
        return Animation::curve(Platform::View::easeInOut, 0.35);
    return std::nullopt;
}

// Completes the task first and does the rest only if the outcome says it was completed; otherwise
// there is no effect, no hold, and m_lastDone keeps its value. Feedback, hold and m_lastDone come
// before the cleared moment, whose delay depends on whether a row is being held.
void TodayTasksCard::tick(const std::shared_ptr<TaskItem>& task)
{
    assertMainThread(this);
    const Clock clock = Clock::ofScreen(this);
    const DoneOutcome outcome = tickTask(*task, clock, Environment::value(this, halvornAnalytics), UserAction::taskDone);
    const auto animation = holdAnimation();
    if (!outcome.completed())
        return;

    const QPointer<RewardCenter> center = Environment::value(this, rewardCenter);
    const auto feedback = Environment::value(this, rewardFeedback);
    if (center)
        center->play(RewardEffect::tick, RewardSourceID(task->id()));
    if (feedback)
        feedback->tick();
    m_pending->hold(task->id(), animation, holdSeconds);
    m_lastDone.set(task);

    if (outcome.kind() == DoneOutcome::Kind::clearedDay) {
        QPointer<Platform::Store::Context> context = task->context();
        if (!context)
            context = Environment::value(this, modelContext);
        // Waits while any row is still held, so that the cleared moment follows the row's own
        // feedback; with no held row it is scheduled with a delay of 0.
        const double delay = m_pending->closing().isEmpty() ? 0.0 : clearedDelaySeconds;
        // The lambda holds copies and no pointer to the card. The context travels as a QPointer,
        // so if it is destroyed during the delay, clearedMoment receives null instead of a
        // dangling pointer.
        m_pending->scheduleMoment([task, context, clock, center, feedback] { clearedMoment(task, context.data(), clock, center, feedback); },
                                  delay);
    } else if (outcome.kind() == DoneOutcome::Kind::ticked) {
        // A plain tick drops a cleared moment that is still waiting from an earlier tick.
        m_pending->cancelMoment();
    }
}

// Checks everything again when the delay is over, because the task may have been reopened or
// deleted and other tasks may have arrived. The numbers come from a new fetch and the clock's
// present time, not from the values at the tick.
void TodayTasksCard::clearedMoment(const std::shared_ptr<TaskItem>& task, Platform::Store::Context* context, const Clock& clock,
                                   QPointer<RewardCenter> center, const std::shared_ptr<RewardFeedback>& feedback)
{
    if (task->isDeleted() || task->status() != TaskStatus::done)
        return;
    std::vector<std::shared_ptr<TaskItem>> tasks;
    if (context) {
        try {
            tasks = context->fetch<TaskItem>();
        } catch (const Platform::Store::StoreError&) {
            tasks.clear();
        }
    }
    const DayNumbers numbers = DayNumbers::compute(tasks, clock.now(), CalendarDay::userTimeZone());
    if (!numbers.isCleared())
        return;
    if (center)
        center->play(RewardEffect::cleared, RewardSourceID(QStringLiteral("dayRing")));
    if (feedback)
        feedback->cleared();
}

// The new time affects which tasks are deferred, the day's numbers and each row. If the card is
// not following, the time is stored and the drawing is left for setFollowing.
void TodayTasksCard::setNow(Platform::Date now)
{
    if (now == m_now)
        return;
    m_now = now;
    redraw();
}

void TodayTasksCard::setShowing(bool showing)
{
    if (showing == m_showing)
        return;
    m_showing = showing;
    if (!showing)
        m_pending->cancelAll();
}

// Turning following off pauses the query but keeps it, so turning it on again need not build a new
// one. The flag must be set before attachQuery and redraw run, as both give up while it is false.
void TodayTasksCard::setFollowing(bool following)
{
    if (following == m_following)
        return;
    m_following = following;
    if (!following) {
        if (m_tasks)
            m_tasks->setFollowing(false);
        return;
    }
    if (attachQuery()) {
        redraw();
        return;
    }
    // Fetches and draws only if the store changed meanwhile.
    if (m_tasks)
        m_tasks->setFollowing(true);
    // If resuming the query already caused a redraw, m_stale is clear and a second one is spared.
    // Otherwise this draws what was put off, such as a setNow during the pause.
    if (m_stale)
        redraw();
}

void TodayTasksCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

// m_hidingItself marks the hide that redraw makes when there is nothing to show; that one must not
// cancel pending work as leaving the screen does.
void TodayTasksCard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A pushed screen or a closed window ends the holds; minimising the window (a hide the window
    // system makes) does not.
    if (!event->spontaneous() && !m_hidingItself)
        m_pending->cancelAll();
}

void TodayTasksCard::refresh()
{
    // Every change of the rows' sources (results, the present, the held rows) draws at once; only a
    // new query has something the card has not drawn yet.
    if (attachQuery())
        redraw();
}

// Returns true only when the query was replaced or removed, which tells the caller to draw. An
// unchanged context with a live query, or still no context, leaves everything as it is.
bool TodayTasksCard::attachQuery()
{
    if (!m_following)
        return false;
    Platform::Store::Context* context = Environment::value(this, modelContext).data();
    if (context == m_connectedContext.data() && (context == nullptr || m_tasks))
        return false;
    // The old query goes before the new one is made, which also ends its connection to redraw.
    // Without a context m_tasks stays null and redraw works with an empty list.
    delete m_tasks;
    m_tasks = nullptr;
    m_connectedContext = context;
    if (context) {
        m_tasks = new Platform::View::LiveQuery<TaskItem>(context, {}, this);
        connect(m_tasks, &Platform::View::LiveQueryBase::resultsChanged, this, [this] { redraw(); });
    }
    return true;
}

void TodayTasksCard::redraw(std::optional<Animation> animation)
{
    if (!m_following) {
        m_stale = true;
        return;
    }
    m_stale = false;
    // A card that hid itself before it was placed under its store never gets shown to look again.
    attachQuery();
    ++m_redraws;
    const Tasks tasks = m_tasks ? m_tasks->results() : Tasks{};
    const DayNumbers numbers = DayNumbers::compute(tasks, m_now, CalendarDay::userTimeZone());
    const Tasks shown = rows(tasks, m_pending->closing(), m_now);
    // The card stays while tasks are left, while some were done today, or while a row is still
    // shown. With nothing left, two done and no rows, it is present and shows the empty texts.
    const bool present = numbers.leftToday != 0 || numbers.doneToday != 0 || !shown.empty();

    const Animation rowAnimation = animation.value_or(Animation::none());
    m_rows->setTransitions(Platform::View::Transition::fade(), Platform::View::Transition::fade(), rowAnimation);
    std::vector<QString> keys;
    keys.reserve(shown.size());
    m_rowIDs.clear();
    for (const auto& task : shown) {
        keys.push_back(task->id().toString(QUuid::WithoutBraces));
        m_rowIDs.push_back(task->id());
    }
    QPointer<TodayTasksCard> guard(this);
    // The first callback builds an entry; the second only places an existing one, so that entry
    // keeps the task pointer and handlers it was built with. Both capture locals by reference and
    // must not be kept beyond this call. The handlers stored in a row instead copy guard, and do
    // nothing once the card is gone.
    m_rows->update(
        keys,
        [&](int index) -> QWidget* {
            const std::shared_ptr<TaskItem> task = shown[static_cast<std::size_t>(index)];
            TaskRowView::Open open = TaskRowView::OpenLink{};
            if (m_open) {
                const QUuid id = task->id();
                open = TaskRowView::OpenAction{[guard, id] {
                    if (guard && guard->m_open)
                        guard->m_open(id);
                }};
            }
            auto* entry = new TodayEntry(task, m_now, m_tickID, m_rowID, std::move(open), [guard, task] {
                if (guard)
                    guard->tick(task);
            });
            entry->place(index, m_now);
            return entry;
        },
        [&](QWidget* widget, int index) { static_cast<TodayEntry*>(widget)->place(index, m_now); });
    collapseLeavingRows(rowAnimation);

    m_rowsCard->setVisible(!shown.empty());
    showEmptyTexts(shown.empty(), animation.has_value());

    m_present = present;
    // isHidden reads the card's own flag, whereas isVisible would also be false under a hidden
    // parent. setVisible delivers hideEvent before it returns, so m_hidingItself needs to be set
    // just around that call.
    if (isHidden() == !present)
        return;
    m_hidingItself = !present;
    setVisible(present);
    m_hidingItself = false;
}

void TodayTasksCard::collapseLeavingRows(const Animation& animation)
{
    // Rows below a leaving one move up while it fades, instead of jumping once it has gone.
    for (QWidget* child : m_rows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!Platform::View::isLeaving(child) || child->property("collapsing").toBool())
            continue;
        // Redraws can come while a row is still fading; the property keeps a second collapse from
        // starting at the already reduced height.
        child->setProperty("collapsing", true);
        // A row that has not been laid out has height 0, so its size hint serves as the starting
        // point.
        const int from = child->height() > 0 ? child->height() : child->sizeHint().height();
        QPointer<QWidget> guard(child);
        Platform::View::Animator::animate(child, from, 0, animation, [guard](double height) {
            if (guard)
                guard->setMaximumHeight(static_cast<int>(std::lround(std::max(height, 0.0))));
        });
    }
}

// Acts only on a change of state, so repeated redraws do not restart the transition. redraw calls
// this before it shows the card, so texts in a card that is not yet visible appear without moving.
void TodayTasksCard::showEmptyTexts(bool shown, bool animated)
{
    if (shown == m_emptyShown)
        return;
    m_emptyShown = shown;
    const MotionMode mode = motionMode(this);
    const bool moves = animated && isVisible() && mode != MotionMode::instant;
    const auto transition = mode == MotionMode::full
                                ? Platform::View::Transition::offset(Platform::View::Transition::Edge::bottom, 8)
                                : Platform::View::Transition::fade();
    const Animation animation = holdAnimation().value_or(Animation::none());
    if (shown) {
        m_emptyCard->show();
        if (moves)
            Platform::View::playTransition(m_emptyCard, transition, animation, true);
        return;
    }
    if (!moves) {
        m_emptyCard->hide();
        return;
    }
    QPointer<QWidget> card(m_emptyCard);
    // The card is hidden only when the transition has ended. If the texts were wanted again
    // meanwhile, m_emptyShown is true and the callback leaves the card alone. Clearing the
    // graphics effect deletes it, so none is left on the card for its next appearance.
    Platform::View::playTransition(m_emptyCard, transition, animation, false, [this, card] {
        if (card && !m_emptyShown) {
            card->hide();
            card->setGraphicsEffect(nullptr);
        }
    });
}

} // namespace Halvorn::UI
