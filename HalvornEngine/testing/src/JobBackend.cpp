/*
 * Answers triage and plan requests with results computed from the request alone, so equal requests
 * get equal answers. The constructor registers the paths on the server; the triage and plan
 * handlers decode the body, call the same free functions that tests can call directly, and encode
 * what these return. The triage handler reads the public fields anew for each request, so a test
 * can change them between requests.
 */
#include <HalvornEngineTesting/JobBackend.h>

#include <HalvornJobs/PlanWire.h>
#include <HalvornJobs/TriageWire.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornModel/CalendarDay.h>

#include <QTimeZone>

namespace Halvorn::Testing {

namespace {

using Platform::Date;
using TestSupport::HttpRequest;
using TestSupport::HttpResponse;

const QTimeZone backendZone("Europe/Berlin");

// The offset follows the day: 10:30 is 08:30 UTC in July but 09:30 UTC in January.
Date backendBerlinTime(QDate day, int hour, int minute)
{
    return *CalendarDay::wallTime(day, hour, minute, backendZone);
}

} // namespace

TriageResponse backendTriageAnswer(const TriageRequest& request)
{
    TriageResponse response;
    for (const WireConversation& conversation : request.conversations) {
        for (const WireMessage& message : conversation.messages) {
            const QString text = message.text;
            TriageItem item;
            item.msgRef = message.ref;
            item.bucket = Jobs::Bucket::today;
            item.reason = QStringLiteral("from a message");
            // The prefix must open the text, with matching case, and its length is what mid()
            // skips: "Task: " has six characters, so "Task: x" gives the title "x".
            if (text.startsWith(QStringLiteral("Task: "))) {
                item.title = text.mid(6);
                item.confidence = Confidence::high;
            } else if (text.startsWith(QStringLiteral("Maybe: "))) {
                item.title = text.mid(7);
                item.confidence = Confidence::low;
            } else if (text.startsWith(QStringLiteral("Ask: "))) {
                item.title = text.mid(5);
                item.confidence = Confidence::high;
                item.question = QStringLiteral("Which day suits?");
            } else {
                continue;
            }
            response.items.push_back(item);
        }
    }
    response.usage.inputTokens = 100;
    return response;
}

PlanResponse backendPlanAnswer(const PlanRequest& request)
{
    PlanResponse response;
    const QDate day = *CalendarDay::dayOf(request.now, backendZone);
    Date next = request.window.start;
    for (const PlanTaskInput& task : request.tasks) {
        if (!task.placeable)
            continue;
        response.planSlots.push_back(
            Jobs::PlanSlot{task.ref, backendBerlinTime(day, 10, 30), backendBerlinTime(day, 11, 30)});
        // The range is half-open: a start at 10:00 moves to 11:00, while 11:00 itself stays. From
        // a window start of 09:00, three tasks get 09:00, 11:00 and 12:00.
        if (next >= backendBerlinTime(day, 10, 0) && next < backendBerlinTime(day, 11, 0))
            next = backendBerlinTime(day, 11, 0);
        response.planSlots.push_back(Jobs::PlanSlot{task.ref, next, next.addingSeconds(3600)});
        next = next.addingSeconds(3600);
    }
    response.usage.inputTokens = 50;
    return response;
}


JobBackend::JobBackend()
{
    server.respond("/v1/me", HttpResponse::json(200, R"({"analyticsID":"anon-42"})"));
    server.handle("/v1/triage", [this](const HttpRequest& request) {
        if (triageStatus != 200)
            return HttpResponse::json(triageStatus, "{}");
        // The status check above comes first, so with a status other than 200 no request stalls.
        if (stallTriageRequest && server.requestsFor("/v1/triage").size() == *stallTriageRequest)
            return HttpResponse::stalled();
        return HttpResponse::json(200, WireCoding::encode(backendTriageAnswer(WireCoding::decode<TriageRequest>(request.body))));
    });
    server.handle("/v1/plan", [](const HttpRequest& request) {
        return HttpResponse::json(200, WireCoding::encode(backendPlanAnswer(WireCoding::decode<PlanRequest>(request.body))));
    });
}

} // namespace Halvorn::Testing
