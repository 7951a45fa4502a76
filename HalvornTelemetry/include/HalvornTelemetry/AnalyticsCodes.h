#pragma once

#include <PlatformFoundation/RawEnum.h>

namespace Halvorn {

// The closed code vocabularies of analytics events. Each reaches the analytics service as its case
// name, so a case is never renamed.

// Which data source a reader-health report is about.
enum class SourceCode { messages, mail, contacts, calendar };

// Why an engine run or one of its backend jobs failed.
enum class FailureCode {
    unauthorized,
    refused,
    badOutput,
    unavailable,
    readerFailed,
    rejected,
    timeout,
    storeFailed,
    updateRequired
};

// What the user did on a task, a suggestion, a question or a looks-done hint.
enum class UserAction {
    taskDone,
    taskDismissed,
    suggestionAccepted,
    suggestionIgnored,
    questionAnswered,
    questionSkipped,
    looksDoneClosed,
    looksDoneKept,
    taskAdded
};

enum class SyncProblemKind { failed, reset, blocked };

// The step at which a self-update failed; also the updater's error value.
enum class UpdateStep { download, hash, unzip, signature, version, swap, relaunch };

// Why the installed application cannot update itself in place.
enum class UpdateBlockReason { outsideApplications, notWritable, otherVolume };

// What moment let a staged update install.
enum class UpdateTrigger { quiet, idle, required };

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::SourceCode> {
    using E = Halvorn::SourceCode;
    static constexpr std::array cases{E::messages, E::mail, E::contacts, E::calendar};
    static constexpr std::array<std::string_view, 4> names{"messages", "mail", "contacts", "calendar"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::FailureCode> {
    using E = Halvorn::FailureCode;
    static constexpr std::array cases{E::unauthorized, E::refused,  E::badOutput,   E::unavailable,   E::readerFailed,
                                      E::rejected,     E::timeout,  E::storeFailed, E::updateRequired};
    static constexpr std::array<std::string_view, 9> names{"unauthorized", "refused",     "badOutput",
                                                           "unavailable",  "readerFailed", "rejected",
                                                           "timeout",      "storeFailed", "updateRequired"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::UserAction> {
    using E = Halvorn::UserAction;
    static constexpr std::array cases{E::taskDone,         E::taskDismissed,   E::suggestionAccepted,
                                      E::suggestionIgnored, E::questionAnswered, E::questionSkipped,
                                      E::looksDoneClosed,  E::looksDoneKept,   E::taskAdded};
    static constexpr std::array<std::string_view, 9> names{
        "taskDone",        "taskDismissed",   "suggestionAccepted", "suggestionIgnored", "questionAnswered",
        "questionSkipped", "looksDoneClosed", "looksDoneKept",      "taskAdded"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::SyncProblemKind> {
    using E = Halvorn::SyncProblemKind;
    static constexpr std::array cases{E::failed, E::reset, E::blocked};
    static constexpr std::array<std::string_view, 3> names{"failed", "reset", "blocked"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::UpdateStep> {
    using E = Halvorn::UpdateStep;
    static constexpr std::array cases{E::download, E::hash, E::unzip, E::signature, E::version, E::swap, E::relaunch};
    static constexpr std::array<std::string_view, 7> names{"download", "hash",  "unzip",   "signature",
                                                           "version",  "swap", "relaunch"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::UpdateBlockReason> {
    using E = Halvorn::UpdateBlockReason;
    static constexpr std::array cases{E::outsideApplications, E::notWritable, E::otherVolume};
    static constexpr std::array<std::string_view, 3> names{"outsideApplications", "notWritable", "otherVolume"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::UpdateTrigger> {
    using E = Halvorn::UpdateTrigger;
    static constexpr std::array cases{E::quiet, E::idle, E::required};
    static constexpr std::array<std::string_view, 3> names{"quiet", "idle", "required"};
};
