/*
 * Answers triage, plan and me calls from three queues, one per kind, that the enqueue methods fill
 * beforehand. A call records itself and takes the front entry under m_lock, then returns the
 * response or throws the JobError stored there. The same lock guards the recorded requests, the me
 * count and the one-shot triage hook.
 */
#include "HalvornFixtures/FakeJobClient.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace Halvorn {

namespace {

template <class Response>
std::optional<FakeJobClient::Result<Response>> takeFirst(std::deque<FakeJobClient::Result<Response>>& queue)
{
    if (queue.empty())
        return std::nullopt;
    FakeJobClient::Result<Response> result = std::move(queue.front());
    queue.pop_front();
    return result;
}

// A queued error is thrown as it is, and an empty queue becomes unavailable, so a call nobody
// prepared fails rather than waits.
template <class Response>
Response answer(std::optional<FakeJobClient::Result<Response>> result)
{
    if (!result)
        throw JobError(JobError::Code::unavailable);
    if (const JobError* error = std::get_if<JobError>(&*result))
        throw *error;
    return std::get<Response>(std::move(*result));
}

} // namespace

void FakeJobClient::enqueueTriage(Result<TriageResponse> result)
{
    const std::lock_guard guard(m_lock);
    m_triageQueue.push_back(std::move(result));
}

void FakeJobClient::enqueuePlan(Result<PlanResponse> result)
{
    const std::lock_guard guard(m_lock);
    m_planQueue.push_back(std::move(result));
}

void FakeJobClient::enqueueMe(Result<MeResponse> result)
{
    const std::lock_guard guard(m_lock);
    m_meQueue.push_back(std::move(result));
}

void FakeJobClient::setTriageHook(std::function<void()> hook)
{
    const std::lock_guard guard(m_lock);
    m_triageHook = std::move(hook);
}

std::vector<TriageRequest> FakeJobClient::triageRequests() const
{
    const std::lock_guard guard(m_lock);
    return m_triageSeen;
}

std::vector<PlanRequest> FakeJobClient::planRequests() const
{
    const std::lock_guard guard(m_lock);
    return m_planSeen;
}

int FakeJobClient::meCallCount() const
{
    const std::lock_guard guard(m_lock);
    return m_meCalls;
}

QCoro::Task<TriageResponse> FakeJobClient::triage(TriageRequest request)
{
    std::optional<Result<TriageResponse>> result;
    std::function<void()> hook;
    {
        const std::lock_guard guard(m_lock);
        m_triageSeen.push_back(std::move(request));
        result = takeFirst(m_triageQueue);
        // Taking the hook out under the lock makes it run for one triage call only, until
        // setTriageHook installs another.
        hook = std::exchange(m_triageHook, nullptr);
    }
    // Runs with the lock released, so the hook can call back into this object, for example
    // enqueueTriage. The result is already taken, so what the hook enqueues serves a later call.
    if (hook)
        hook();
    co_return answer(std::move(result));
}

QCoro::Task<PlanResponse> FakeJobClient::plan(PlanRequest request)
{
    std::optional<Result<PlanResponse>> result;
    {
        const std::lock_guard guard(m_lock);
        m_planSeen.push_back(std::move(request));
        result = takeFirst(m_planQueue);
    }
    co_return answer(std::move(result));
}

QCoro::Task<MeResponse> FakeJobClient::me()
{
    std::optional<Result<MeResponse>> result;
    {
        const std::lock_guard guard(m_lock);
        ++m_meCalls;
        result = takeFirst(m_meQueue);
    }
    co_return answer(std::move(result));
}

} // namespace Halvorn
