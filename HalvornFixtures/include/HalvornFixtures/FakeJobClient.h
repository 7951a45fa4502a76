#pragma once

#include <HalvornJobs/JobClient.h>

#include <deque>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

namespace Halvorn {

// The backend for demo mode and tests: every call takes the next queued result of its kind (an answer
// or a JobError) and records what it was asked; an empty queue fails with JobError unavailable. Every
// operation may be called from any thread; none waits for anything.
class FakeJobClient final : public JobClient {
public:
    template <class Response>
    using Result = std::variant<Response, JobError>;

    void enqueueTriage(Result<TriageResponse> result);
    void enqueuePlan(Result<PlanResponse> result);
    void enqueueMe(Result<MeResponse> result);

    // Run by the next triage call only, after that call has logged its request and taken its result and
    // before it answers, outside the lock: the hook may enqueue, set a new hook or read the logs. A hook
    // not yet run is dropped when another is set.
    void setTriageHook(std::function<void()> hook);

    std::vector<TriageRequest> triageRequests() const;
    std::vector<PlanRequest> planRequests() const;
    int meCallCount() const;

    QCoro::Task<TriageResponse> triage(TriageRequest request) override;
    QCoro::Task<PlanResponse> plan(PlanRequest request) override;
    QCoro::Task<MeResponse> me() override;

private:
    mutable std::mutex m_lock;
    std::deque<Result<TriageResponse>> m_triageQueue;
    std::deque<Result<PlanResponse>> m_planQueue;
    std::deque<Result<MeResponse>> m_meQueue;
    std::vector<TriageRequest> m_triageSeen;
    std::vector<PlanRequest> m_planSeen;
    int m_meCalls = 0;
    std::function<void()> m_triageHook;
};

} // namespace Halvorn
