/*
 * Defines the fixed vocabularies that the model's records and JSON values share, and ties each
 * enum case to the string that represents it. Records hold those strings rather than the enums, so
 * a typed getter has to turn text back into a case. Two reading paths exist: the functions ending
 * in FromStored tolerate unknown text, while decodeEnum throws on it. Both depend on the strings
 * in the trait tables, so changing one alters how existing data reads.
 */
#pragma once

#include <PlatformFoundation/RawEnum.h>

#include <QString>
#include <optional>

namespace Halvorn {

enum class TaskStatus { suggested, active, done, dismissed };
enum class Bucket { now, today, week, later };
enum class TaskSource { manual, messages, mail };
// A MacStatus holds two of these, one for Messages and one for Mail, and both start as notSetUp.
enum class ReaderHealth { ok, noAccess, notSetUp, formatNotRecognised, nothingFound };
enum class Blocker { updateRequired, backendUnreachable };
enum class ActivityKind { taskAdded, suggestionAdded, seenAgain, looksDone, answeredFromMessage, planMade };
// This enum and RequestOutcome are the two that encodeEnum and decodeEnum accept as bare JSON
// strings.
enum class PendingKind { answer, replan };
enum class RequestOutcome { planned, nothingToPlan, gaveUp };

// How a stored raw string that names no case reads. Stored strings come from this machine, from the
// phone through sync and from other versions, so a read never fails: required fields fall back to a
// fixed case (not always their stored default) and optional ones to none.
TaskStatus taskStatusFromStored(const QString& raw);
Bucket bucketFromStored(const QString& raw);
TaskSource taskSourceFromStored(const QString& raw);
ReaderHealth readerHealthFromStored(const QString& raw);
ActivityKind activityKindFromStored(const QString& raw);
PendingKind pendingKindFromStored(const QString& raw);
// Absent text and unknown text both give none, so a caller that must tell them apart has to look
// at the raw field.
std::optional<Blocker> blockerFromStored(const std::optional<QString>& raw);
std::optional<RequestOutcome> requestOutcomeFromStored(const std::optional<QString>& raw);

} // namespace Halvorn

// The specialisations stand outside Halvorn because C++ requires a namespace that encloses the
// primary template, which belongs to Platform.
template <>
struct Platform::RawEnumTraits<Halvorn::TaskStatus> {
    using E = Halvorn::TaskStatus;
    static constexpr std::array cases{E::suggested, E::active, E::done, E::dismissed};
    // Names follow the order of cases. The size is written out: an extra name fails to compile,
    // but raising the size without adding a name leaves an empty string at the end.
    static constexpr std::array<std::string_view, 4> names{"suggested", "active", "done", "dismissed"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::Bucket> {
    using E = Halvorn::Bucket;
    static constexpr std::array cases{E::now, E::today, E::week, E::later};
    static constexpr std::array<std::string_view, 4> names{"now", "today", "week", "later"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::TaskSource> {
    using E = Halvorn::TaskSource;
    static constexpr std::array cases{E::manual, E::messages, E::mail};
    static constexpr std::array<std::string_view, 3> names{"manual", "messages", "mail"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::ReaderHealth> {
    using E = Halvorn::ReaderHealth;
    static constexpr std::array cases{E::ok, E::noAccess, E::notSetUp, E::formatNotRecognised, E::nothingFound};
    static constexpr std::array<std::string_view, 5> names{"ok", "noAccess", "notSetUp", "formatNotRecognised",
                                                           "nothingFound"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::Blocker> {
    using E = Halvorn::Blocker;
    static constexpr std::array cases{E::updateRequired, E::backendUnreachable};
    static constexpr std::array<std::string_view, 2> names{"updateRequired", "backendUnreachable"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::ActivityKind> {
    using E = Halvorn::ActivityKind;
    static constexpr std::array cases{E::taskAdded,  E::suggestionAdded,     E::seenAgain,
                                      E::looksDone, E::answeredFromMessage, E::planMade};
    static constexpr std::array<std::string_view, 6> names{"taskAdded", "suggestionAdded",     "seenAgain",
                                                           "looksDone", "answeredFromMessage", "planMade"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::PendingKind> {
    using E = Halvorn::PendingKind;
    static constexpr std::array cases{E::answer, E::replan};
    // decodeEnum lists these in its error: "later" gives "later" is not one of answer, replan.
    static constexpr std::array<std::string_view, 2> names{"answer", "replan"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::RequestOutcome> {
    using E = Halvorn::RequestOutcome;
    static constexpr std::array cases{E::planned, E::nothingToPlan, E::gaveUp};
    static constexpr std::array<std::string_view, 3> names{"planned", "nothingToPlan", "gaveUp"};
};
