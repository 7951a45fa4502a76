#pragma once

#include "HalvornJobs/AccountWire.h"
#include "HalvornJobs/JobError.h"
#include "HalvornJobs/PlanWire.h"
#include "HalvornJobs/TriageWire.h"

#include <QCoro/QCoroFwd>

namespace Halvorn {

// The engine's only road to the backend's jobs. Every operation either gives the decoded answer or
// throws exactly one JobError (never another exception); an implementation never retries.
class JobClient {
public:
    virtual ~JobClient() = default;

    virtual QCoro::Task<TriageResponse> triage(TriageRequest request) = 0;
    virtual QCoro::Task<PlanResponse> plan(PlanRequest request) = 0;
    virtual QCoro::Task<MeResponse> me() = 0;
};

} // namespace Halvorn
