#pragma once

#include <HalvornJobs/PlanWire.h>
#include <HalvornJobs/TriageWire.h>
#include <TestSupport/HttpServer.h>

#include <QtGlobal>
#include <optional>

namespace Halvorn::Testing {

// A job backend on 127.0.0.1 that answers from the request itself, for runs of the engine and what
// drives it. "/v1/me" names the analytics ID "anon-42". Triage turns a message "Task: x" into an
// active task for today, "Maybe: x" into a suggestion and "Ask: x" into an active task with a
// question; anything else into nothing. Plan, in Europe/Berlin: each placeable task first gets a slot
// over the day's busy meeting (10:00-11:00), which the engine must drop, then one hour-long slot
// after the other from the window's start, stepping over the meeting.
class JobBackend {
public:
    JobBackend();
    JobBackend(const JobBackend&) = delete;
    JobBackend& operator=(const JobBackend&) = delete;

    // The server the answers come from; a test may add its own one-shot answers before them and
    // looks here for what was asked.
    TestSupport::HttpServer server;
    // Any other status answers every triage request with an empty body.
    int triageStatus = 200;
    // The triage request of this number (counted from 1) is never answered.
    std::optional<qsizetype> stallTriageRequest;
};

// The answers the backend gives, for tests that answer a request themselves but as the backend would.
TriageResponse backendTriageAnswer(const TriageRequest& request);
PlanResponse backendPlanAnswer(const PlanRequest& request);

} // namespace Halvorn::Testing
