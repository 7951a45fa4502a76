/*
 * Words the line that tells how far the user's answers and re-plan requests have got. summaryText
 * names what is outstanding, waitingText makes a sentence of it, and lineText chooses the wording
 * for the current state. An empty optional means that there is nothing to show, and it passes from
 * summaryText up through the other two. The two filters at the end divide pending actions by
 * whether processedAt is set.
 */
#include "HalvornUI/components/WaitingLine.h"

#include <HalvornModel/PendingAction.h>
#include <HalvornModel/RequestStages.h>
#include <PlatformText/LocaleDates.h>

#include <algorithm>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn::UI::WaitingLine {

// Gives "1 answer", "3 answers" or "3 answers and a re-plan". A re-plan alone is written "A
// re-plan", with a capital, because it then opens the sentence.
std::optional<QString> summaryText(qint64 answers, bool replan)
{
    if (answers == 0)
        return replan ? std::optional<QString>(QStringLiteral("A re-plan")) : std::nullopt;
    QString text = answers == 1 ? QStringLiteral("1 answer") : QString::number(answers) + QStringLiteral(" answers");
    if (replan)
        text += QStringLiteral(" and a re-plan");
    return text;
}

std::optional<QString> waitingText(qint64 answers, bool replan, bool macWording)
{
    const std::optional<QString> summary = summaryText(answers, replan);
    if (!summary)
        return std::nullopt;
    // Only a single waiting thing takes "is": one answer, or a re-plan alone. "1 answer and a
    // re-plan" takes "are".
    const bool one = (answers == 1 && !replan) || (answers == 0 && replan);
    return *summary + (one ? QStringLiteral(" is") : QStringLiteral(" are")) + QStringLiteral(" waiting for ")
        + (macWording ? QStringLiteral("the next run") : QStringLiteral("your ") + PlatformWords::ours(PlatformWords::computer));
}

std::optional<QString> lineText(const LineState& state, std::optional<Platform::Date> planned, bool macWording,
                                const QTimeZone& zone, const QLocale& locale)
{
    // Stays null for a stage other than sent, for an update in progress and for a failure, so a
    // planned time cannot replace the wording of those states.
    const WaitingSummary* summary = nullptr;
    if (const auto* today = state.as<LineState::Today>())
        summary = &today->summary;
    else if (const auto* stage = state.as<LineState::Stage>(); stage && stage->stage == RequestStage::sent)
        summary = &stage->summary;
    // Checked ahead of the state texts, so a known time replaces the count of waiting answers. It
    // needs a re-plan in the summary; answers alone keep their usual text. The cooldown is kept in
    // seconds and shown in minutes, so 5400 would read as 90.
    if (planned && summary && summary->replan)
        return (macWording ? QStringLiteral("Re-planning at ") : QStringLiteral("Your %1 will re-plan at ").arg(PlatformWords::ours(PlatformWords::computer)))
            + Platform::LocaleDates::shortTime(*planned, locale, zone) + QStringLiteral(" \u00B7 at most one re-plan every ")
            + QString::number(qRound64(RequestStages::replanCooldownSeconds / 60)) + QStringLiteral(" minutes");

    if (const auto* today = state.as<LineState::Today>())
        return waitingText(today->summary.answers, today->summary.replan, macWording);
    if (const auto* stage = state.as<LineState::Stage>()) {
        const std::optional<QString> text = summaryText(stage->summary.answers, stage->summary.replan);
        if (!text)
            return std::nullopt;
        // Every stage other than sent reads as not sent yet.
        return *text + (stage->stage == RequestStage::sent ? QStringLiteral(" sent \u00B7 waiting for your %1").arg(PlatformWords::ours(PlatformWords::computer))
                                                           : QStringLiteral(" not sent yet \u00B7 keep Halvorn open"));
    }
    if (const auto* updating = state.as<LineState::Updating>())
        return QStringLiteral("Your %1 re-planned at ").arg(PlatformWords::ours(PlatformWords::computer)) + Platform::LocaleDates::shortTime(updating->at, locale, zone)
            + QStringLiteral(" \u00B7 updating\u2026");
    if (const auto* failed = state.as<LineState::CouldNotPlan>())
        return failed->kind == PendingKind::replan
            ? QStringLiteral("Your %1 couldn't re-plan right now").arg(PlatformWords::ours(PlatformWords::computer))
            : QStringLiteral("Your %1 couldn't re-plan \u00B7 it will use your answer next time")
                  .arg(PlatformWords::ours(PlatformWords::computer));
    return std::nullopt;
}

std::optional<Platform::Date> latestDate(std::span<const Platform::Date> dates)
{
    if (dates.empty())
        return std::nullopt;
    // For an empty range max_element returns the end, which must not be dereferenced, hence the
    // check above.
    return *std::max_element(dates.begin(), dates.end());
}

Platform::Store::FetchRequest openFilter()
{
    return {PendingAction::Key::processedAt.isAbsent(), {}, std::nullopt};
}

Platform::Store::FetchRequest processedFilter()
{
    return {PendingAction::Key::processedAt.isPresent(), {}, std::nullopt};
}

} // namespace Halvorn::UI::WaitingLine
