#pragma once

#include <PlatformFoundation/Scheduler.h>

#include <QObject>

#include <memory>
#include <unordered_map>

namespace Platform::Desktop {

// A scheduler whose delays keep counting while the machine is suspended (the boot-time clock), so an
// hour's wait that spans a night's sleep ends on waking instead of an hour later. `now` is the wall
// clock. Main thread only.
class BootTimeScheduler final : public Platform::Scheduler {
public:
    BootTimeScheduler();
    ~BootTimeScheduler() override;

    Platform::Date now() const override;
    double steadySeconds() const override;
    Token schedule(double delaySeconds, std::function<void()> action) override;
    void cancel(Token token) override;
    bool isScheduled(Token token) const override;

    // The process's one live scheduler, made on first use on the main thread.
    static std::shared_ptr<BootTimeScheduler> shared();

private:
    struct Pending;
    QObject m_context;
    Token m_lastToken = 0;
    std::unordered_map<Token, std::unique_ptr<Pending>> m_pending;
};

} // namespace Platform::Desktop
