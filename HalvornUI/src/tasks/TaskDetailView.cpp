/*
 * Shows one task as a scrolling page where the user can finish, reopen, defer, rename or ignore
 * it. The constructor builds the fixed widgets once, makeQueries() sets up the live queries for
 * the task and what belongs to it, and redraw() fills, shows and hides the widgets from the
 * current results. The user's actions change the model through TaskActions or tickTask() and then
 * redraw or leave the page. Those that need the task fetch it again through task(), because it can
 * vanish meanwhile. m_editing and m_draftTitle hold the rename in progress, and m_lastDone is
 * shared with the undo pill.
 */
#include "HalvornUI/tasks/TaskDetailView.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Controls.h"
#include "HalvornUI/components/BackButton.h"
#include "HalvornUI/components/Completion.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/PopupMenu.h"
#include "HalvornUI/components/Screen.h"
#include "HalvornUI/components/QuoteBox.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/ScreenQueries.h"
#include "HalvornUI/components/SectionHeader.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TextFunctions.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/UndoPill.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformText/LocaleDates.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/Identity.h>
#include <PlatformView/KeyedList.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>

#include <QBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <cmath>

namespace Halvorn::UI {

namespace {

using Platform::View::SystemColor;
using Platform::View::TextStyle;
using Platform::View::TextView;

QString uuidKey(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

TextView* secondaryText(const QString& text, TextStyle style, QWidget* parent)
{
    auto* view = new TextView(text, style, parent);
    view->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    return view;
}

// A label and its value on one line, read as one element.
class DetailRow final : public QWidget {
public:
    explicit DetailRow(QWidget* parent)
        : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        m_label = new TextView({}, TextStyle::body, this);
        m_value = secondaryText({}, TextStyle::body, this);
        m_value->setAlignment(Qt::AlignTrailing);
        row->addWidget(m_label);
        row->addStretch(1);
        row->addWidget(m_value);
    }

    void show(const TaskDetailView::WhenRow& content)
    {
        m_label->setText(content.label);
        m_value->setText(content.value);
        setAccessibleName(content.label + QStringLiteral(", ") + content.value);
    }
    QString label() const { return m_label->text(); }
    QString value() const { return m_value->text(); }

private:
    TextView* m_label;
    TextView* m_value;
};

// One question with its status line.
class QuestionRow final : public DividedRow {
public:
    explicit QuestionRow(QWidget* parent = nullptr)
        : DividedRow(QBoxLayout::TopToBottom, parent)
    {
        bodyLayout()->setSpacing(2);
        m_text = new TextView({}, TextStyle::body, body());
        m_status = secondaryText({}, TextStyle::subheadline, body());
        bodyLayout()->addWidget(m_text);
        bodyLayout()->addWidget(m_status);
    }

    void show(const QString& text, const QString& status, bool first)
    {
        setFirst(first);
        m_text->setText(text);
        m_status->setText(status);
        // Named again on each call, because the status can change while the row stays: "Which
        // size?, Waiting for your answer in Review" may become "Which size?, Skipped".
        Platform::View::identify(body(), AXID::taskDetailQuestionRow, text + QStringLiteral(", ") + status);
    }

private:
    TextView* m_text;
    TextView* m_status;
};

} // namespace

// An answer takes precedence over closed(): a question that is both answered and closed shows its
// answer, and "Skipped" appears only for a closed one without an answer. openActions matter only
// for an answer that did not come from a message.
QString TaskDetailView::questionStatus(const TaskQuestion& question, const std::vector<std::shared_ptr<PendingAction>>& openActions)
{
    if (const auto answer = question.answer()) {
        if (question.answerFromMessage())
            return QStringLiteral("Answered from a message: ") + *answer;
        // An open answer action with this question's id means that the answer has yet to be used.
        // Actions of other kinds are passed over even when they carry the same id.
        const bool waiting = std::any_of(openActions.begin(), openActions.end(), [&](const std::shared_ptr<PendingAction>& action) {
            return action->kind() == PendingKind::answer && action->questionID() == question.id();
        });
        if (waiting)
            return QStringLiteral("Your answer: ") + *answer + QStringLiteral(" · used in the next run");
        return QStringLiteral("Your answer: ") + *answer;
    }
    if (question.closed())
        return tr("Skipped");
    return tr("Waiting for your answer in Review");
}

// Counts whole minutes, dropping the rest: 1530 s is 25.5 and gives 25, and 59 s gives 0. A slot
// whose end lies before its start also gives 0, never a negative number.
int TaskDetailView::slotMinutes(const PlanSlot& slot)
{
    const double minutes = std::trunc(slot.end().secondsSince(slot.start()) / 60.0);
    return minutes < 1 ? 0 : static_cast<int>(minutes);
}

// Compares day keys rather than instants, so what counts as today depends on the zone passed in.
// The first match in the order given wins when the task has several slots today, and nullptr means
// that it has none.
std::shared_ptr<PlanSlot> TaskDetailView::todaySlot(const std::vector<std::shared_ptr<PlanSlot>>& planSlots, const QUuid& taskID,
                                                    Platform::Date now, const QTimeZone& zone)
{
    const QString today = dayKey(now, zone);
    for (const auto& slot : planSlots) {
        if (slot->taskID() == taskID && slot->day() == today)
            return slot;
    }
    return nullptr;
}

QString TaskDetailView::bucketName(Bucket bucket)
{
    // Without a default label the compiler can warn about a bucket that is added and not handled.
    // Returning after the switch gives every path a value.
    switch (bucket) {
    case Bucket::now:
        return tr("Now");
    case Bucket::today:
        return tr("Today");
    case Bucket::week:
        return tr("This week");
    case Bucket::later:
        break;
    }
    return tr("Later");
}

// Gives two rows, or three with a slot, in the fixed order List, Due, Time today. The constructor
// builds three DetailRow widgets for them, so a fourth row here needs another widget there. A slot
// from 09:00 to 09:45 reads "09:00 · 45 min" where the locale writes times that way. slot may be
// null.
std::vector<TaskDetailView::WhenRow> TaskDetailView::whenRows(const TaskItem& task, const PlanSlot* slot, Platform::Date now,
                                                              const QTimeZone& zone, const QLocale& locale)
{
    std::vector<WhenRow> rows;
    rows.push_back({tr("List"), bucketName(task.bucket())});
    const auto due = task.dueAt();
    rows.push_back({tr("Due"), due ? upcomingDayText(*due, now, zone, locale) : tr("No due date")});
    if (slot) {
        rows.push_back({tr("Time today"), Platform::LocaleDates::shortTime(slot->start(), locale, zone) + QStringLiteral(" · ")
                                              + QString::number(slotMinutes(*slot)) + QStringLiteral(" min")});
    }
    return rows;
}

namespace {

// The source, then "· due" and the day, on one line where they fit; otherwise the source stands whole
// above the other two. Side by side in a row layout, each of the three wrapped in its own column at
// large text and the line read out of order.
class MetaLine final : public QWidget {
public:
    static constexpr int gap = 4;

    explicit MetaLine(QWidget* parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Must be called before the line is measured, because sizeHint() uses m_source without a
    // check. The filter lets this widget see the parts being shown and hidden.
    void setParts(TextView* source, TextView* lead, TextView* due)
    {
        m_source = source;
        m_lead = lead;
        m_due = due;
        for (QWidget* part : {static_cast<QWidget*>(source), static_cast<QWidget*>(lead), static_cast<QWidget*>(due)})
            part->installEventFilter(this);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arranged(width).height; }
    QSize sizeHint() const override
    {
        // The width of the one-line form: parts of 120, 40 and 70 give 120 + 4 + 40 + 4 + 70 =
        // 238. That equals the limit tested in arranged(), so the height is that of one line.
        int width = m_source->sizeHint().width();
        if (hasDue())
            width += gap + m_lead->sizeHint().width() + gap + m_due->sizeHint().width();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    bool event(QEvent* event) override
    {
        // A part whose text changes asks for a new layout, which reaches its parent as
        // LayoutRequest. There is no QLayout here to answer it, so the parts are placed by hand.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // These arrive when a part itself is shown or hidden, even while the page around it is not
        // visible. That flips hasDue(), and with it the arrangement. The event still goes on to
        // the part.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            updateGeometry();
            place();
        }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    struct Arrangement {
        QRect source;
        QRect lead;
        QRect due;
        int height = 0;
    };
    // isHidden() and not isVisible(): the latter is also false while a parent is hidden, and the
    // line would then be measured without its due part. Only the lead is asked, so lead and due
    // must be shown and hidden together.
    bool hasDue() const { return m_lead && !m_lead->isHidden(); }
    // Works out the geometry without moving anything. heightForWidth() and place() both use it, so
    // the height promised to the layout matches what is laid out.
    Arrangement arranged(int width) const
    {
        Arrangement laid;
        if (!m_source)
            return laid;
        const int sourceWidth = m_source->sizeHint().width();
        if (!hasDue()) {
            const int height = m_source->heightForWidth(width);
            laid.source = QRect(0, 0, width, height);
            laid.height = height;
            return laid;
        }
        const int leadWidth = m_lead->sizeHint().width();
        const int dueWidth = m_due->sizeHint().width();
        // With widths 120, 40 and 70 the line needs 238. At 300 it fits: the source starts at 0,
        // the lead at 124 and the due day at 168, all at the tallest part's height.
        if (sourceWidth + gap + leadWidth + gap + dueWidth <= width) {
            const int height = std::max({m_source->heightForWidth(sourceWidth), m_lead->heightForWidth(leadWidth), m_due->heightForWidth(dueWidth)});
            laid.source = QRect(0, 0, sourceWidth, height);
            laid.lead = QRect(sourceWidth + gap, 0, leadWidth, height);
            // QRect::right() is the last pixel inside the box, so 1 is added to reach its outer
            // edge: 163 + 1 + 4 = 168.
            laid.due = QRect(laid.lead.right() + 1 + gap, 0, dueWidth, height);
            laid.height = height;
            return laid;
        }
        const int sourceHeight = m_source->heightForWidth(width);
        // Room left beside the lead on the second line: at 100 wide, 100 - 40 - 4 = 56, so a due
        // day 70 wide has to wrap within 56. The lower bound keeps the width positive when the
        // lead alone fills the line.
        const int dueRoom = std::max(1, width - leadWidth - gap);
        const int pairHeight = std::max(m_lead->heightForWidth(leadWidth), m_due->heightForWidth(dueRoom));
        const int top = sourceHeight + 2;
        laid.source = QRect(0, 0, width, sourceHeight);
        laid.lead = QRect(0, top, leadWidth, pairHeight);
        laid.due = QRect(leadWidth + gap, top, std::min(dueWidth, dueRoom), pairHeight);
        laid.height = top + pairHeight;
        return laid;
    }
    void place()
    {
        if (!m_source)
            return;
        const Arrangement laid = arranged(width());
        const auto put = [this](QWidget* part, QRect box) {
            // Laid out from the left, then mirrored for a right-to-left interface.
            if (layoutDirection() == Qt::RightToLeft)
                box.moveLeft(width() - box.right() - 1);
            part->setGeometry(box);
        };
        put(m_source, laid.source);
        if (hasDue()) {
            put(m_lead, laid.lead);
            put(m_due, laid.due);
        }
    }

    TextView* m_source = nullptr;
    TextView* m_lead = nullptr;
    TextView* m_due = nullptr;
};

} // namespace

// Qt's default Tab order follows the order in which widgets are created, so moving a block here
// also moves it for the keyboard.
TaskDetailView::TaskDetailView(const QUuid& taskID, QWidget* parent)
    : Screen(parent)
    , m_taskID(taskID)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Sized to the page at the viewport's width, so a page that fits shows no scroll bar.
    const ScrollingPage scrolling = makeScrollingPage(680, QMargins(20, 20, 20, 20));
    QWidget* column = scrolling.column;
    auto* layout = scrolling.layout;
    layout->setSpacing(16);

    // The back control stays on the missing page too: the stack has no back control of its own.
    auto* back = new BackButton(QString::fromLatin1(AXID::taskDetailBackButton), [this] { goBack(); }, column);
    layout->addWidget(back, 0, Qt::AlignLeft);

    m_missing = new QWidget(column);
    auto* missingLayout = new QVBoxLayout(m_missing);
    // 40 points round the text, of which the column's padding gives 20.
    missingLayout->setContentsMargins(20, 20, 20, 20);
    missingLayout->addWidget(secondaryText(tr("This task is no longer here."), TextStyle::body, m_missing));
    layout->addWidget(m_missing);

    m_page = new QWidget(column);
    auto* page = new QVBoxLayout(m_page);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);
    layout->addWidget(m_page);
    layout->addStretch(1);

    // Header: the title, or the editor in its place.
    m_title = new TextView({}, TextStyle::title, m_page);
    m_title->setTextStyle(TextStyle::title, QFont::Bold);
    m_title->setHeading(true);
    page->addWidget(m_title);
    m_editor = new QWidget(m_page);
    auto* editorRow = new QHBoxLayout(m_editor);
    editorRow->setContentsMargins(0, 0, 0, 0);
    m_titleField = new TextField(m_editor);
    m_titleField->setPlaceholderText(tr("Title"));
    Platform::View::identify(m_titleField, AXID::taskDetailTitleField, tr("Title"));
    auto* save = new PrimaryButton(tr("Save"), m_editor);
    Platform::View::identify(save, AXID::taskDetailSaveTitleButton, tr("Save"));
    m_saveButton = save;
    auto* cancel = new SecondaryButton(tr("Cancel"), m_editor);
    Platform::View::identify(cancel, AXID::taskDetailCancelEditButton, tr("Cancel"));
    editorRow->addWidget(m_titleField, 1);
    editorRow->addWidget(save);
    editorRow->addWidget(cancel);
    m_editor->hide();
    page->addWidget(m_editor);
    // textEdited comes from typing only, not from setText(), so startEditing() has to fill
    // m_draftTitle and set the Save button itself.
    connect(m_titleField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_draftTitle = text;
        m_saveButton->setEnabled(!text.trimmed().isEmpty());
    });
    connect(m_titleField, &QLineEdit::returnPressed, this, &TaskDetailView::saveTitle);
    connect(save, &QAbstractButton::clicked, this, &TaskDetailView::saveTitle);
    connect(cancel, &QAbstractButton::clicked, this, &TaskDetailView::cancelEditing);

    // Where it came from and when it is due.
    auto* meta = new MetaLine(m_page);
    m_source = secondaryText({}, TextStyle::subheadline, meta);
    m_dueLead = secondaryText(tr("· due"), TextStyle::subheadline, meta);
    m_dueText = new TextView({}, TextStyle::subheadline, meta);
    m_dueText->setTextStyle(TextStyle::subheadline, QFont::DemiBold);
    meta->setParts(m_source, m_dueLead, m_dueText);
    page->addWidget(meta);

    // The actions, in the large control size.
    auto* actions = new QWidget(m_page);
    Platform::View::Environment::set(actions, Platform::View::controlSize, Platform::View::ControlSize::large);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(10);
    m_doneButton = new PrimaryButton(tr("Done"), actions);
    m_doneButton->setSymbol(QStringLiteral("checkmark"));
    Platform::View::identify(m_doneButton, AXID::taskDetailDoneButton, tr("Done"));
    m_undoButton = new SecondaryButton(tr("Done · Undo"), actions);
    m_undoButton->setSymbol(QStringLiteral("arrow.uturn.backward"));
    Platform::View::identify(m_undoButton, AXID::taskDetailUndoButton, tr("Done · Undo"));
    m_dayButton = new SecondaryButton(tr("Not today"), actions);
    Platform::View::identify(m_dayButton, AXID::taskDetailNotTodayButton, tr("Not today"));
    auto* more = new SecondaryButton({}, actions);
    more->setSymbol(QStringLiteral("ellipsis"));
    Platform::View::identify(more, AXID::taskDetailMoreMenu, tr("More"));
    m_moreButton = more;
    m_moreMenu = new QMenu(more);
    lookLikeAPopup(m_moreMenu, more);
    QAction* edit = m_moreMenu->addAction(tr("Edit title"));
    edit->setObjectName(QString::fromLatin1(AXID::taskDetailEditTitleButton));
    QAction* ignoreAction = m_moreMenu->addAction(tr("Ignore this task"));
    ignoreAction->setObjectName(QString::fromLatin1(AXID::taskDetailIgnoreButton));
    ignoreAction->setProperty("destructive", true);
    connect(edit, &QAction::triggered, this, &TaskDetailView::startEditing);
    connect(ignoreAction, &QAction::triggered, this, &TaskDetailView::ignore);
    connect(more, &QAbstractButton::clicked, this, [this] {
        // popup() takes screen coordinates, and (0, height) is the button's lower left corner, so
        // the menu opens just below it.
        m_moreMenu->popup(m_moreButton->mapToGlobal(QPoint(0, m_moreButton->height())));
    });
    actionRow->addWidget(m_doneButton);
    actionRow->addWidget(m_undoButton);
    actionRow->addWidget(m_dayButton);
    actionRow->addWidget(more);
    actionRow->addStretch(1);
    page->addWidget(actions);
    // Titles grow with the text: at the accessibility sizes the buttons stand one under another, at
    // the leading edge, rather than squeeze each other.
    const auto arrange = [actionRow, actions] {
        const bool stacked = Platform::View::Environment::value(actions, Platform::View::typeSize) >= Platform::View::TypeSize::accessibility1;
        actionRow->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        // The stretch at the end is an item without a widget, so widget() is null for it and it is
        // passed over.
        for (int i = 0; i < actionRow->count(); ++i)
            if (QWidget* button = actionRow->itemAt(i)->widget())
                actionRow->setAlignment(button, stacked ? Qt::AlignLeading : Qt::Alignment());
    };
    arrange();
    Platform::View::Environment::observe<Platform::View::TypeSize>(actions, Platform::View::typeSize,
                                                                  [arrange](const Platform::View::TypeSize&) { arrange(); });
    connect(m_doneButton, &QAbstractButton::clicked, this, &TaskDetailView::markDone);
    connect(m_undoButton, &QAbstractButton::clicked, this, &TaskDetailView::undoDone);
    connect(m_dayButton, &QAbstractButton::clicked, this, &TaskDetailView::notToday);

    m_quoteSlot = new QWidget(m_page);
    auto* quoteLayout = new QVBoxLayout(m_quoteSlot);
    quoteLayout->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_quoteSlot);

    m_reason = secondaryText({}, TextStyle::subheadline, m_page);
    page->addWidget(m_reason);

    page->addWidget(sectionHeader(tr("When"), m_page));
    auto* whenCard = new Card(12, m_page);
    m_whenRows = new QWidget(whenCard);
    auto* whenLayout = new QVBoxLayout(m_whenRows);
    whenLayout->setContentsMargins(0, 0, 0, 0);
    whenLayout->setSpacing(0);
    // Creates row, divider, row, divider, row as direct children. redraw() finds them by position
    // and casts by it, so another child put in here would break that.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            whenLayout->addWidget(new Divider(0, m_whenRows));
        whenLayout->addWidget(new DetailRow(m_whenRows));
    }
    whenCard->contentLayout()->addWidget(m_whenRows);
    page->addWidget(whenCard);

    m_notesBlock = new QWidget(m_page);
    auto* notesLayout = new QVBoxLayout(m_notesBlock);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesLayout->setSpacing(16);
    notesLayout->addWidget(sectionHeader(tr("Notes"), m_notesBlock));
    auto* notesCard = new Card(12, m_notesBlock);
    m_notes = new TextView({}, TextStyle::body, notesCard);
    notesCard->contentLayout()->addWidget(m_notes);
    notesLayout->addWidget(notesCard);
    page->addWidget(m_notesBlock);

    m_questionsBlock = new QWidget(m_page);
    auto* questionsLayout = new QVBoxLayout(m_questionsBlock);
    questionsLayout->setContentsMargins(0, 0, 0, 0);
    questionsLayout->setSpacing(16);
    questionsLayout->addWidget(sectionHeader(tr("Questions"), m_questionsBlock));
    auto* questionsCard = new Card(12, m_questionsBlock);
    m_questionRows = new Platform::View::KeyedList(questionsCard);
    m_questionRows->setSpacing(0);
    questionsCard->contentLayout()->addWidget(m_questionRows);
    questionsLayout->addWidget(questionsCard);
    page->addWidget(m_questionsBlock);

    m_pillHost = new UndoPillHost(scrolling.background, m_lastDone, true, QString::fromLatin1(AXID::taskDetailPillUndoButton),
                                  UndoPillHost::Placement::screen, this);
    outer->addWidget(m_pillHost);

    // Must stay last: redraw() uses the members set above without null checks, so the page has to
    // be complete before anything can cause a redraw.
    start();
}

TaskDetailView::~TaskDetailView() = default;

// Without a context all four queries are dropped, which makes task() return null and redraw() show
// the missing page.
void TaskDetailView::makeQueries(Platform::Store::Context* context)
{
    if (!context) {
        m_matches = nullptr;
        m_questions = nullptr;
        m_slots = nullptr;
        m_openActions = nullptr;
        return;
    }
    using Platform::Store::SortOrder;
    m_matches = liveQuery<TaskItem>(context, {TaskItem::Key::id == m_taskID, {}, std::nullopt});
    m_questions = liveQuery<TaskQuestion>(
        context, {TaskQuestion::Key::taskID == m_taskID, {{TaskQuestion::Key::createdAt, SortOrder::ascending}}, std::nullopt});
    // Neither this query nor the next takes the task's id, so their results can span other tasks
    // as well. todaySlot() and questionStatus() pick out what belongs here.
    m_slots = liveQuery<PlanSlot>(context, ScreenQueries::slotsByStart());
    m_openActions = liveQuery<PendingAction>(context, ScreenQueries::openRequests());
}

// Null when there is no query or the task has gone, so callers check before use. The shared
// pointer keeps the object alive for as long as the caller holds it.
std::shared_ptr<TaskItem> TaskDetailView::task() const
{
    if (!m_matches)
        return nullptr;
    const auto results = m_matches->results();
    return results.empty() ? nullptr : results.front();
}

void TaskDetailView::goBack()
{
    Platform::View::dismissFrom(this);
}

// Sets the page anew from the model rather than from what changed, so it can follow any action and
// be repeated. With no task it stops early, and the old contents stay hidden inside m_page.
void TaskDetailView::redraw()
{
    const auto task = this->task();
    m_missing->setVisible(!task);
    m_page->setVisible(task != nullptr);
    if (!task)
        return;
    // Read once, so the due text, its colour, the deferral and today's slot are judged at the same
    // moment.
    const Platform::Date now = this->now();
    const QTimeZone zone = CalendarDay::userTimeZone();
    const QLocale locale;

    m_title->setText(task->title());
    m_title->setVisible(!m_editing);
    m_editor->setVisible(m_editing);

    m_source->setText(sourceLine(*task));
    const auto due = task->dueAt();
    m_dueLead->setVisible(due.has_value());
    m_dueText->setVisible(due.has_value());
    if (due) {
        m_dueText->setText(upcomingDayText(*due, now, zone, locale));
        m_dueText->setColor(task->isDueSoon(now) ? Palette::urgent() : Platform::View::systemColor(SystemColor::label));
    }

    const bool done = task->status() == TaskStatus::done;
    m_doneButton->setVisible(!done);
    m_undoButton->setVisible(done);
    // The reward source follows the button on show. markDone() plays its effects for this same id
    // after its redraw, by which time the two buttons may have changed places.
    rewardSource(done ? static_cast<QWidget*>(m_undoButton) : m_doneButton, RewardSourceID(task->id()));
    const bool deferred = task->isDeferred(now);
    m_dayButton->setText(deferred ? tr("Back tomorrow") : tr("Not today"));
    Platform::View::identify(m_dayButton, AXID::taskDetailNotTodayButton, m_dayButton->text());
    // Deferring is open to an active task that is not deferred yet; a deferred one shows "Back
    // tomorrow" on a disabled button.
    m_dayButton->setEnabled(!deferred && task->status() == TaskStatus::active);
    m_dayButton->updateGeometry();

    const QString quote = task->quoteText().value_or(QString());
    m_quoteSlot->setVisible(!quote.isEmpty());
    if (!quote.isEmpty()) {
        auto* box = static_cast<QuoteBox*>(m_quote.data());
        // Compares the task object, not its id. The same object keeps its box, which is only
        // refreshed; another one gets a new box. Deleting a widget also takes it out of its
        // layout, and deleting null does nothing.
        if (!box || box->task() != task) {
            delete box;
            box = new QuoteBox(task, now, true, m_quoteSlot);
            m_quoteSlot->layout()->addWidget(box);
            m_quote = box;
        }
        box->refresh(now);
    }

    m_reason->setVisible(!task->reason().isEmpty());
    m_reason->setText(tr("Why: %1").arg(task->reason()));

    const auto planSlots = m_slots ? m_slots->results() : std::vector<std::shared_ptr<PlanSlot>>{};
    const auto slot = todaySlot(planSlots, task->id(), now, zone);
    const auto rows = whenRows(*task, slot.get(), now, zone, locale);
    // Direct children only: the search would otherwise also return the text views inside each
    // DetailRow and upset the positions used below.
    const auto children = m_whenRows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Children alternate row, divider, row, divider, row.
    for (int i = 0; i < static_cast<int>(children.size()); ++i) {
        // Gives 0, 1, 1, 2, 2 for i from 0 to 4, so a divider shares the fate of the row below it.
        // With two rows, children 0 to 2 show and 3 and 4 hide.
        const int rowIndex = (i + 1) / 2;
        const bool shown = rowIndex < static_cast<int>(rows.size());
        children[i]->setVisible(shown);
        if (shown && i % 2 == 0)
            static_cast<DetailRow*>(children[i])->show(rows[static_cast<std::size_t>(rowIndex)]);
    }

    m_notesBlock->setVisible(!task->notes().isEmpty());
    m_notes->setText(task->notes());

    const auto questions = m_questions ? m_questions->results() : std::vector<std::shared_ptr<TaskQuestion>>{};
    const auto openActions = m_openActions ? m_openActions->results() : std::vector<std::shared_ptr<PendingAction>>{};
    m_questionsBlock->setVisible(!questions.empty());
    std::vector<QString> keys;
    for (const auto& question : questions)
        keys.push_back(uuidKey(question->id()));
    const auto fill = [&](QWidget* widget, int index) {
        const auto& question = questions[static_cast<std::size_t>(index)];
        static_cast<QuestionRow*>(widget)->show(question->text(), questionStatus(*question, openActions), index == 0);
    };
    m_questionRows->setTransitions(Platform::View::Transition::fade(), Platform::View::Transition::fade(),
                                   Platform::View::Animation::none());
    m_questionRows->update(
        keys,
        [&](int index) {
            auto* row = new QuestionRow;
            fill(row, index);
            return row;
        },
        fill);
}

// Ticks first, redraws, then plays the rewards, so the effects start from the page as it stands
// after the change. A blocked outcome returns before the redraw and leaves the page as it was.
void TaskDetailView::markDone()
{
    const auto task = this->task();
    if (!task)
        return;
    const Clock clock = Clock::ofScreen(this);
    const DoneOutcome outcome =
        tickTask(*task, clock, Platform::View::Environment::value(this, halvornAnalytics), UserAction::taskDone);
    if (outcome.kind() == DoneOutcome::Kind::blocked)
        return;
    redraw();
    const QPointer<RewardCenter> center = Platform::View::Environment::value(this, rewardCenter);
    const auto feedback = Platform::View::Environment::value(this, rewardFeedback);
    if (center)
        center->play(RewardEffect::tick, RewardSourceID(task->id()));
    // A plain tick ends here. Any other outcome goes on to the cleared effect and feedback, with
    // the tick effect already played, and sets m_lastDone for the pill.
    if (outcome.kind() == DoneOutcome::Kind::ticked) {
        if (feedback)
            feedback->tick();
        return;
    }
    if (center)
        center->play(RewardEffect::cleared, RewardSourceID(task->id()));
    if (feedback)
        feedback->cleared();
    m_lastDone.set(task);
}

// Clears m_lastDone whether or not the task is still there, so the pill is left without a stale
// task.
void TaskDetailView::undoDone()
{
    if (const auto task = this->task())
        TaskActions::reopen(*task);
    m_lastDone.set(nullptr);
    redraw();
}

void TaskDetailView::notToday()
{
    if (const auto task = this->task())
        TaskActions::deferToTomorrow(*task, now());
    redraw();
}

// m_editing must be set before redraw(), which swaps the title for the editor by it. The focus
// comes last, when the field is on show.
void TaskDetailView::startEditing()
{
    const auto task = this->task();
    if (!task)
        return;
    m_draftTitle = task->title();
    m_titleField->setText(m_draftTitle);
    m_saveButton->setEnabled(!m_draftTitle.trimmed().isEmpty());
    m_editing = true;
    redraw();
    m_titleField->setFocus();
}

// Return in the field comes here even while Save is disabled, so the blank check is needed as
// well; a blank draft leaves the editor open. " Buy milk " is passed on as "Buy milk".
void TaskDetailView::saveTitle()
{
    const QString trimmed = m_draftTitle.trimmed();
    if (trimmed.isEmpty())
        return;
    if (const auto task = this->task())
        TaskActions::rename(*task, trimmed);
    m_editing = false;
    redraw();
}

void TaskDetailView::cancelEditing()
{
    m_editing = false;
    redraw();
}

void TaskDetailView::ignore()
{
    if (const auto task = this->task())
        TaskActions::dismiss(*task);
    if (const auto analytics = Platform::View::Environment::value(this, halvornAnalytics))
        analytics->track(AnalyticsEvent::UserAction{UserAction::taskDismissed});
    goBack();
}

} // namespace Halvorn::UI
