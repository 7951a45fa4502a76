#pragma once

#include <PlatformFoundation/Scheduler.h>

#include <QObject>
#include <memory>

namespace Platform::View {

// The one scheduler every delay, ticker and animation frame of the interface goes through: Qt timers
// in the application, virtual time in tests (the harness installs a VirtualScheduler).
Platform::Scheduler& uiScheduler();
// The same, for holders that cancel later and must reach the scheduler they armed on.
std::shared_ptr<Platform::Scheduler> sharedUiScheduler();
// Replaces it; passing null goes back to Qt timers. Actions already scheduled stay with the old one.
void setUiScheduler(std::shared_ptr<Platform::Scheduler> scheduler);

// Fires at the start of every wall-clock minute while started, for texts that say how long ago
// something was. It arms one action for the next whole minute and re-arms from the time it actually
// ran, so a late run or a clock that jumped lands on the following whole minute again.
class MinuteTicker final : public QObject {
    Q_OBJECT

public:
    explicit MinuteTicker(QObject* parent = nullptr);
    ~MinuteTicker() override;

    void start();
    void stop();
    bool isRunning() const { return m_token != 0; }

signals:
    void minuteStarted();

private:
    void arm();

    std::shared_ptr<Platform::Scheduler> m_scheduler;
    Platform::Scheduler::Token m_token = 0;
};

} // namespace Platform::View
