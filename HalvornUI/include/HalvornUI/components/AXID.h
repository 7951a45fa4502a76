/*
 * Defines control identifiers once, as rows of a macro list, and expands that list twice. Each row
 * pairs a constant's name with its identifier text: the first expansion makes a character array
 * constant for code to use, the second makes a table of name and text for checks. To add an
 * identifier, add one row; both results follow, in row order. Every row but the last ends in a
 * backslash that continues the macro, so a row added at the end needs one put on the row before
 * it. HALVORN_AXIDS itself stays defined after this header.
 */
#pragma once

#include <array>
#include <string_view>

namespace Halvorn::UI {

// The identifiers automation and accessibility clients find controls by, never shown. Each is the
// screen's name and the control's name in lowerCamelCase joined by a dot, and its constant is the two
// run together with the control's name capitalised. Shared components take theirs from the screen
// that shows them; repeated rows all carry the same identifier.
#define HALVORN_AXIDS(X) \
    X(nowReviewLink, "now.reviewLink")                                 \
    X(nowAddButton, "now.addButton")                                   \
    X(nowTaskRow, "now.taskRow")                                       \
    X(nowTaskTick, "now.taskTick")                                     \
    X(nowUndoButton, "now.undoButton")                                 \
    X(nowNextEvent, "now.nextEvent")                                   \
    X(nowSlotRow, "now.slotRow")                                       \
    X(nowDayCard, "now.dayCard")                                       \
    X(reviewBackButton, "review.backButton")                           \
    X(reviewAnswerField, "review.answerField")                         \
    X(reviewSendButton, "review.sendButton")                           \
    X(reviewSkipButton, "review.skipButton")                           \
    X(reviewCloseButton, "review.closeButton")                         \
    X(reviewKeepButton, "review.keepButton")                           \
    X(reviewAddButton, "review.addButton")                             \
    X(reviewIgnoreButton, "review.ignoreButton")                       \
    X(reviewUpcomingRow, "review.upcomingRow")                         \
    X(reviewProgress, "review.progress")                               \
    X(reviewPillUndoButton, "review.pillUndoButton")                   \
    X(tasksRow, "tasks.row")                                           \
    X(tasksTick, "tasks.tick")                                         \
    X(tasksUndoButton, "tasks.undoButton")                             \
    X(tasksDismissButton, "tasks.dismissButton")                       \
    X(tasksRemoveMenuItem, "tasks.removeMenuItem")                     \
    X(tasksLaterToggle, "tasks.laterToggle")                           \
    X(tasksAddButton, "tasks.addButton")                               \
    X(tasksModeSwitch, "tasks.modeSwitch")                             \
    X(doneRow, "done.row")                                             \
    X(doneTick, "done.tick")                                           \
    X(doneWeekCard, "done.weekCard")                                   \
    X(taskDetailBackButton, "taskDetail.backButton")                   \
    X(taskDetailDoneButton, "taskDetail.doneButton")                   \
    X(taskDetailUndoButton, "taskDetail.undoButton")                   \
    X(taskDetailPillUndoButton, "taskDetail.pillUndoButton")           \
    X(taskDetailNotTodayButton, "taskDetail.notTodayButton")           \
    X(taskDetailMoreMenu, "taskDetail.moreMenu")                       \
    X(taskDetailEditTitleButton, "taskDetail.editTitleButton")         \
    X(taskDetailTitleField, "taskDetail.titleField")                   \
    X(taskDetailSaveTitleButton, "taskDetail.saveTitleButton")         \
    X(taskDetailCancelEditButton, "taskDetail.cancelEditButton")       \
    X(taskDetailIgnoreButton, "taskDetail.ignoreButton")               \
    X(taskDetailQuestionRow, "taskDetail.questionRow")                 \
    X(activityRow, "activity.row")                                     \
    X(addTaskTitleField, "addTask.titleField")                         \
    X(addTaskDueToggle, "addTask.dueToggle")                           \
    X(addTaskDuePicker, "addTask.duePicker")                           \
    X(addTaskAddButton, "addTask.addButton")                           \
    X(addTaskCancelButton, "addTask.cancelButton")                     \
    X(menuAttentionButton, "menu.attentionButton")                     \
    X(menuTaskRow, "menu.taskRow")                                     \
    X(menuTaskTick, "menu.taskTick")                                   \
    X(menuUndoButton, "menu.undoButton")                               \
    X(menuReviewRow, "menu.reviewRow")                                 \
    X(menuOpenButton, "menu.openButton")                               \
    X(menuCheckNowButton, "menu.checkNowButton")                       \
    X(menuMoreMenu, "menu.moreMenu")                                   \
    X(settingsConnectionsRow, "settings.connectionsRow")               \
    X(settingsConnectionsFixButton, "settings.connectionsFixButton")   \
    X(settingsConnectionsHowToLink, "settings.connectionsHowToLink")   \
    X(settingsSoundToggle, "settings.soundToggle")                     \
    X(settingsAboutPrivacy, "settings.aboutPrivacy")                   \
    X(settingsAboutTerms, "settings.aboutTerms")                       \
    X(settingsAboutSupport, "settings.aboutSupport")                   \
    X(settingsAboutHelp, "settings.aboutHelp")                         \
    X(sidebarStatus, "sidebar.status")                                 \
    X(sidebarSettingsButton, "sidebar.settingsButton")                 \
    X(onboardingHowToFullDiskAccess, "onboarding.howToFullDiskAccess") \
    X(onboardingHowToMail, "onboarding.howToMail")                     \
    X(onboardingIPhoneLine, "onboarding.iPhoneLine")                   \
    X(onboardingStepRow, "onboarding.stepRow")                         \
    X(updateAvailableLine, "update.availableLine")                     \
    X(updateMoveLine, "update.moveLine")                               \
    X(updateUpdatingText, "update.updatingText")                       \
    X(updateRequiredText, "updateRequired.text")                       \
    X(updateRequiredButton, "updateRequired.button")                   \
    X(bannerProblemRow, "banner.problemRow")                           \
    X(bannerLastUpdated, "banner.lastUpdated")                         \
    X(bannerFixButton, "banner.fixButton")                             \
    X(waitingLine, "waiting.line")                                     \
    X(cloudGuideServerField, "cloudGuide.serverField")                 \
    X(cloudGuideUserField, "cloudGuide.userField")                     \
    X(cloudGuidePasswordField, "cloudGuide.passwordField")             \
    X(cloudGuideSignInButton, "cloudGuide.signInButton")               \
    X(cloudGuideSignOutButton, "cloudGuide.signOutButton")

namespace AXID {

// For the row nowAddButton this gives an inline constexpr char array of that name holding
// "now.addButton". Being inline, the array is one object shared by all source files that include
// the header. A constant's name used in two rows is a redefinition and does not compile, whereas
// the same identifier text in two rows compiles without complaint and is left to checks over the
// table. Compare these arrays by content, for instance through std::string_view, since == on two
// of them compares addresses.
#define HALVORN_AXID_CONSTANT(name, identifier) inline constexpr char name[] = identifier;
// Expanded inside namespace AXID, so the constants are reached as AXID::nowAddButton and do not
// clash with equal names outside, which matters for plain names such as waitingLine.
HALVORN_AXIDS(HALVORN_AXID_CONSTANT)
#undef HALVORN_AXID_CONSTANT

struct Entry {
    // The constant's name as the preprocessor's # operator spells it, for example "nowAddButton";
    // it is a view of a string literal, so it stays valid for the whole run.
    std::string_view constant;
    // Cannot be derived from the constant, which loses the place of the dot: updateRequiredText
    // could come from "update.requiredText" or from "updateRequired.text", the one used. The other
    // direction works: drop the dot, capitalise the next letter and the constant must result.
    std::string_view identifier;
};

// Every identifier with its constant's name, for checks that they stay unique and follow the rule.
#define HALVORN_AXID_ENTRY(name, identifier) Entry{#name, identifier},
// The element type and size are deduced from the rows, so the array has one entry per row and no
// count to keep up. The comma that ends each expanded entry is allowed after the last one too.
// Deduction needs at least one row, since an empty list gives std::array nothing to deduce from.
// Being constexpr, the table can be used in static_assert as well as in tests that loop over it.
inline constexpr std::array all{HALVORN_AXIDS(HALVORN_AXID_ENTRY)};
#undef HALVORN_AXID_ENTRY

} // namespace AXID

} // namespace Halvorn::UI
