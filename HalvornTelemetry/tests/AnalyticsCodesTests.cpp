/*
 * Checks that each listed case of eight telemetry enums has its own C++ name as raw text. The
 * enums split into two uses: LogCode begins a log line, while the other seven supply code values
 * in analytics events. One test walks them in turn, handing each enum's cases to a shared template
 * that takes the enum as its argument. Renaming a case therefore needs a matching edit here.
 */
#include "HalvornTelemetry/AnalyticsCodes.h"
#include "HalvornTelemetry/Log.h"
#include "TestSupport/RawEnumChecks.h"

#include <gtest/gtest.h>

using namespace Halvorn;

// Each raw text must be the case's own name, because that is what reaches the analytics service and
// the log.
using TestSupport::expectRawValuesAreCaseNames;

TEST(AnalyticsCodes, RawValueIsTheCaseName)
{
    expectRawValuesAreCaseNames<SourceCode>(
        {NAMED(SourceCode, messages), NAMED(SourceCode, mail), NAMED(SourceCode, contacts), NAMED(SourceCode, calendar)});
    // readerFailed and storeFailed also exist in LogCode; the enums are separate, so a rename in
    // one leaves the other's text as it was and both lists have to be kept up.
    expectRawValuesAreCaseNames<FailureCode>(
        {NAMED(FailureCode, unauthorized), NAMED(FailureCode, refused), NAMED(FailureCode, badOutput),
         NAMED(FailureCode, unavailable), NAMED(FailureCode, readerFailed), NAMED(FailureCode, rejected),
         NAMED(FailureCode, timeout), NAMED(FailureCode, storeFailed), NAMED(FailureCode, updateRequired)});
    expectRawValuesAreCaseNames<UserAction>(
        {NAMED(UserAction, taskDone), NAMED(UserAction, taskDismissed), NAMED(UserAction, suggestionAccepted),
         NAMED(UserAction, suggestionIgnored), NAMED(UserAction, questionAnswered), NAMED(UserAction, questionSkipped),
         NAMED(UserAction, looksDoneClosed), NAMED(UserAction, looksDoneKept), NAMED(UserAction, taskAdded)});
    // The three kinds match the log codes syncFailed, syncReset and syncBlocked, but the texts
    // sent are the short ones, such as "reset".
    expectRawValuesAreCaseNames<SyncProblemKind>(
        {NAMED(SyncProblemKind, failed), NAMED(SyncProblemKind, reset), NAMED(SyncProblemKind, blocked)});
    expectRawValuesAreCaseNames<UpdateStep>({NAMED(UpdateStep, download), NAMED(UpdateStep, hash),
                                             NAMED(UpdateStep, unzip), NAMED(UpdateStep, signature),
                                             NAMED(UpdateStep, version), NAMED(UpdateStep, swap),
                                             NAMED(UpdateStep, relaunch)});
    expectRawValuesAreCaseNames<UpdateBlockReason>({NAMED(UpdateBlockReason, outsideApplications),
                                                    NAMED(UpdateBlockReason, notWritable),
                                                    NAMED(UpdateBlockReason, otherVolume)});
    expectRawValuesAreCaseNames<UpdateTrigger>(
        {NAMED(UpdateTrigger, quiet), NAMED(UpdateTrigger, idle), NAMED(UpdateTrigger, required)});
    // This text is the first word of a written line, as in "syncSent records=12", so changing one
    // changes what a log search has to look for.
    expectRawValuesAreCaseNames<LogCode>(
        {NAMED(LogCode, runStarted), NAMED(LogCode, runFinished), NAMED(LogCode, readerFailed),
         NAMED(LogCode, jobFailed), NAMED(LogCode, planFailed), NAMED(LogCode, syncBlocked),
         NAMED(LogCode, onboardingStep), NAMED(LogCode, syncFetched), NAMED(LogCode, syncSent),
         NAMED(LogCode, syncFailed), NAMED(LogCode, syncReset), NAMED(LogCode, updateStaged),
         NAMED(LogCode, updateInstalled), NAMED(LogCode, updateFailed), NAMED(LogCode, updateBlocked),
         NAMED(LogCode, storeFailed)});
}
