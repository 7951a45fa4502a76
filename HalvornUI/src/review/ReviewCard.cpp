/*
 * Shows one review item, a question, a task that looks done or a suggestion, and carries out the
 * user's choice. build creates the widgets for the item's kind once, and refresh fills them with
 * current texts as often as needed. The buttons lead to send, decide or close, which change the
 * model, pass the action to analytics and then report to the decision callback. That callback may
 * replace the card, so it is copied to a local and called last.
 */
#include "HalvornUI/review/ReviewCard.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Controls.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/components/QuoteBox.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TextFunctions.h"

#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Halvorn::UI {

using Platform::View::Environment::value;
using Platform::View::SystemColor;
using Platform::View::TextStyle;
using Platform::View::TextView;

namespace {

// Trims white space and line breaks at both ends, as the answer is judged and sent.
QString trimmedAnswer(const QString& text)
{
    return text.trimmed();
}

} // namespace

// The switch has no default, so compilers can warn when a new kind lacks a name. The empty string
// after it covers a value outside the enumeration.
QString ReviewCard::kindName(ReviewItem::Kind kind)
{
    switch (kind) {
    case ReviewItem::Kind::question:
        return QStringLiteral("Question");
    case ReviewItem::Kind::looksDone:
        return QStringLiteral("Looks done");
    case ReviewItem::Kind::suggestion:
        return QStringLiteral("Suggestion");
    }
    return {};
}

Platform::View::DynamicColor ReviewCard::kindColor(ReviewItem::Kind kind)
{
    switch (kind) {
    case ReviewItem::Kind::question:
        return Palette::attention();
    case ReviewItem::Kind::looksDone:
        return Palette::looksDone();
    case ReviewItem::Kind::suggestion:
        return Palette::suggestion();
    }
    return Palette::attention();
}

// build has to run before refresh, which writes into the widgets it makes. refresh takes its
// arguments by value, so handing it the members and moving them back in is harmless. m_item is set
// here and not by refresh: another item needs another card.
ReviewCard::ReviewCard(ReviewItem item, std::shared_ptr<TaskItem> task, Platform::Date now, Clock clock, OnDecision onDecision,
                       QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_task(std::move(task))
    , m_now(now)
    , m_clock(std::move(clock))
    , m_onDecision(std::move(onDecision))
{
    build();
    refresh(m_task, m_now, m_clock, m_onDecision);
}

void ReviewCard::build()
{
    // Text field and buttons are drawn at the large control size.
    Platform::View::Environment::set(this, Platform::View::controlSize, Platform::View::ControlSize::large);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(16, this);
    outer->addWidget(card);
    QVBoxLayout* stack = card->contentLayout();
    stack->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    auto* kind = new TextView(kindName(m_item.kind()), TextStyle::caption, card);
    kind->setTextStyle(TextStyle::caption, QFont::Bold);
    kind->setUppercase(true);
    kind->setTracking(0.6);
    kind->setColor(kindColor(m_item.kind()));
    header->addWidget(kind);
    m_title = new TextView({}, TextStyle::title3, card);
    m_title->setTextStyle(TextStyle::title3, QFont::DemiBold);
    header->addWidget(m_title);
    stack->addLayout(header);

    // Adds a row of two equally stretched buttons below what the stack already holds, so each case
    // must call it after adding its other widgets. The buttons come back as their common base
    // type, for the caller to connect.
    const auto buttonRow = [&](const QString& primaryTitle, const char* primaryID, const QString& secondaryTitle,
                               const char* secondaryID) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* primary = new PrimaryButton(primaryTitle, card);
        auto* secondary = new SecondaryButton(secondaryTitle, card);
        for (StyledButton* button : {static_cast<StyledButton*>(primary), static_cast<StyledButton*>(secondary)}) {
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->addWidget(button, 1, Qt::AlignVCenter);
        }
        Platform::View::identify(primary, QString::fromLatin1(primaryID), primaryTitle);
        Platform::View::identify(secondary, QString::fromLatin1(secondaryID), secondaryTitle);
        stack->addLayout(row);
        return std::pair<StyledButton*, StyledButton*>(primary, secondary);
    };

    // Just the widgets of the item's own kind are created. The answer field and task line exist
    // for questions, the quote, source and reason for the other two kinds, so code elsewhere has
    // to check the kind or the pointer first.
    switch (m_item.kind()) {
    case ReviewItem::Kind::question: {
        m_taskLine = new QWidget(card);
        auto* line = new QHBoxLayout(m_taskLine);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* symbol = new ScaledSymbol(QStringLiteral("checklist"), Platform::View::basePointSize(TextStyle::subheadline),
                                        TextStyle::subheadline, Platform::View::systemColor(SystemColor::secondaryLabel), m_taskLine);
        Platform::View::markDecorative(symbol);
        line->addWidget(symbol, 0, Qt::AlignTop);
        m_taskLabel = new TextView({}, TextStyle::subheadline, m_taskLine);
        m_taskLabel->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
        line->addWidget(m_taskLabel, 1);
        stack->addWidget(m_taskLine);

        m_answer = new TextField(card);
        m_answer->setPlaceholderText(tr("Your answer"));
        Platform::View::identify(m_answer, AXID::reviewAnswerField, tr("Your answer"));
        stack->addWidget(m_answer);
        auto [send, skip] = buttonRow(tr("Send"), AXID::reviewSendButton, tr("Skip"), AXID::reviewSkipButton);
        m_send = send;
        connect(m_answer, &QLineEdit::textChanged, this, [this] { updateSendEnabled(); });
        // The return key reaches send() even while the button is disabled, which is why send()
        // tests for an empty answer itself. this-> is needed because the local name send is the
        // button.
        connect(m_answer, &QLineEdit::returnPressed, this, [this] { this->send(); });
        connect(send, &QAbstractButton::clicked, this, [this] { this->send(); });
        connect(skip, &QAbstractButton::clicked, this, [this] {
            // Copies the record's handle out of m_item, so the mutation holds its own reference
            // and does not reach back into the card.
            const auto question = m_item.questionRecord();
            decide([question] { TaskActions::skipQuestion(*question); }, UserAction::questionSkipped);
        });
        // textChanged has not fired yet for the empty field, so the button is disabled here by
        // hand.
        updateSendEnabled();
        break;
    }
    case ReviewItem::Kind::looksDone: {
        fillTaskBody(stack);
        auto* prompt = new TextView(tr("This looks finished. Close it?"), TextStyle::subheadline, card);
        prompt->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
        stack->addWidget(prompt);
        auto [closeButton, keep] = buttonRow(tr("Close"), AXID::reviewCloseButton, tr("Keep"), AXID::reviewKeepButton);
        rewardSource(closeButton, m_item.id());
        // Closing does not go through decide, because the owner is given the task and the outcome
        // as well as the fact of a decision.
        connect(closeButton, &QAbstractButton::clicked, this, [this] { close(); });
        connect(keep, &QAbstractButton::clicked, this, [this] {
            const auto task = m_item.task();
            decide([task] { TaskActions::keepOpen(*task); }, UserAction::looksDoneKept);
        });
        break;
    }
    case ReviewItem::Kind::suggestion: {
        fillTaskBody(stack);
        auto [add, ignore] = buttonRow(tr("Add"), AXID::reviewAddButton, tr("Ignore"), AXID::reviewIgnoreButton);
        connect(add, &QAbstractButton::clicked, this, [this] {
            const auto task = m_item.task();
            decide([task] { TaskActions::acceptSuggestion(*task); }, UserAction::suggestionAccepted);
        });
        connect(ignore, &QAbstractButton::clicked, this, [this] {
            const auto task = m_item.task();
            decide([task] { TaskActions::dismiss(*task); }, UserAction::suggestionIgnored);
        });
        break;
    }
    }
}

// Creates the parts shared by looks done and suggestion, still without text; refresh fills them
// and chooses which to show. The layout must already belong to a widget, since that widget becomes
// the parent of the new ones.
void ReviewCard::fillTaskBody(QVBoxLayout* layout)
{
    QWidget* card = layout->parentWidget();
    m_quote = new QuoteBox(m_item.task(), m_now, false, card);
    layout->addWidget(m_quote);
    m_source = new TextView({}, TextStyle::subheadline, card);
    m_source->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    layout->addWidget(m_source);
    m_reason = new TextView({}, TextStyle::subheadline, card);
    layout->addWidget(m_reason);
}

// Can be called again at any time to bring texts and callback up to date. The task argument
// matters only for a question, where null hides the task line; the other kinds read the task in
// m_item, which must therefore be set.
void ReviewCard::refresh(std::shared_ptr<TaskItem> task, Platform::Date now, Clock clock, OnDecision onDecision)
{
    m_task = std::move(task);
    m_now = now;
    m_clock = std::move(clock);
    m_onDecision = std::move(onDecision);
    if (const auto& question = m_item.questionRecord()) {
        m_title->setText(question->text());
        m_taskLine->setVisible(m_task != nullptr);
        m_taskLabel->setText(m_task ? m_task->title() : QString());
        return;
    }
    const TaskItem& own = *m_item.task();
    m_title->setText(own.title());
    // A missing quote and an empty one count the same. Either the quote box or the source line is
    // visible, never both: a quote of "Call back" shows the box, and an empty one shows the source
    // line.
    const bool quoted = !own.quoteText().value_or(QString()).isEmpty();
    m_quote->setVisible(quoted);
    if (quoted)
        m_quote->refresh(m_now);
    m_source->setVisible(!quoted);
    m_source->setText(sourceLine(own));
    m_reason->setVisible(!own.reason().isEmpty());
    m_reason->setText(own.reason());
}

// Gives the text as typed, untrimmed, and an empty string for the kinds that have no answer field.
QString ReviewCard::answer() const
{
    return m_answer ? m_answer->text() : QString();
}

// Uses isHidden, which reflects what refresh chose, so the result is right even before the card is
// on screen.
bool ReviewCard::showsTaskLine() const
{
    return m_taskLine && !m_taskLine->isHidden();
}

// Judges the trimmed text, as send() does: three spaces leave the button disabled, while " yes "
// enables it and is sent as "yes".
void ReviewCard::updateSendEnabled()
{
    if (m_send)
        m_send->setEnabled(!trimmedAnswer(m_answer->text()).isEmpty());
}

// Answers the question and reports the decision if a request came back. Nothing happens for an
// empty answer or another kind of item.
void ReviewCard::send()
{
    const auto& question = m_item.questionRecord();
    if (!question || !m_answer)
        return;
    const QString text = trimmedAnswer(m_answer->text());
    if (text.isEmpty())
        return;
    Platform::Store::Context* context = value(this, modelContext).data();
    const auto sink = value(this, halvornAnalytics);
    const Platform::Date moment = m_clock.now();
    // Without a context there is nowhere to put the request: the answer is refused like a newer store's.
    const auto request = context ? TaskActions::answerQuestion(*question, text, *context, moment) : nullptr;
    // Tracked before the request is checked, so a refused answer is counted too, although neither
    // callback runs for it.
    if (sink)
        sink->track(AnalyticsEvent::UserAction{UserAction::questionAnswered});
    if (!request)
        return;
    // Copies first: the decision may replace this card.
    const auto created = value(this, onPendingCreated);
    const auto onDecision = m_onDecision;
    // The new request is announced before the decision, while the card is sure to be still in
    // place. After these calls no member is touched.
    if (created)
        created(request);
    if (onDecision)
        onDecision(ReviewDecision::decided());
}

// Runs the change, tracks it, then tells the owner. Unlike send(), a missing context does not stop
// it: the format check is skipped and the decision is still reported.
void ReviewCard::decide(const std::function<void()>& mutation, UserAction action)
{
    Platform::Store::Context* context = value(this, modelContext).data();
    const auto sink = value(this, halvornAnalytics);
    mutation();
    if (sink)
        sink->track(AnalyticsEvent::UserAction{action});
    // With a store of an incompatible format the action has been tracked, but the owner is not
    // told of a decision.
    if (context && !StoreFormat::isCompatible(*context))
        return;
    const auto onDecision = m_onDecision;
    if (onDecision)
        onDecision(ReviewDecision::decided());
}

// closeTask gets the sink and the action, so nothing is tracked here. The outcome is passed on
// whatever it is, and the owner has to look at it to learn whether the task was completed.
void ReviewCard::close()
{
    const auto task = m_item.task();
    if (!task)
        return;
    const DoneOutcome outcome = closeTask(*task, m_clock, value(this, halvornAnalytics), UserAction::looksDoneClosed);
    const auto onDecision = m_onDecision;
    if (onDecision)
        onDecision(ReviewDecision::closed(task, outcome));
}

} // namespace Halvorn::UI
