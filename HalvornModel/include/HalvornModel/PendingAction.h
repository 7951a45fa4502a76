#pragma once

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformStore/RecordFields.h>

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace Halvorn {

// A request the Mac must act on: an answered question or a re-plan. Open while processedAt is absent.
#define HALVORN_PENDING_ACTION_FIELDS(F)                                                       \
    F(id, Id, uuid, {}, identity)                                                              \
    F(kindRaw, KindRaw, string, {Platform::rawValue(PendingKind::answer)}, plain)              \
    F(questionID, QuestionID, optionalUuid, {}, plain)                                         \
    F(createdAt, CreatedAt, date, {}, plain)                                                   \
    F(processedAt, ProcessedAt, optionalDate, {}, plain)                                       \
    F(statusAt, StatusAt, optionalDate, {}, plain)                                             \
    F(outcomeRaw, OutcomeRaw, optionalString, {}, plain)

class PendingAction final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(PendingAction, HALVORN_PENDING_ACTION_FIELDS)

public:
    // A new open request, in no context yet. Nothing is checked: an answer without a question and a
    // re-plan with one are both kept as given.
    static std::shared_ptr<PendingAction> make(PendingKind kind, std::optional<QUuid> questionID, Platform::Date now);

    PendingKind kind() const;
    void setKind(PendingKind kind);
    // None for an absent outcome and for one that names no case; setting none clears the field.
    std::optional<RequestOutcome> outcome() const;
    void setOutcome(std::optional<RequestOutcome> outcome);
};

} // namespace Halvorn
