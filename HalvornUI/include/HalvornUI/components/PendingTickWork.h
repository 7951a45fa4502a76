#pragma once

#include <HalvornModel/PendingAction.h>
#include <HalvornModel/RequestSignals.h>
#include <PlatformFoundation/Scheduler.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Motion.h>

#include <QHash>
#include <QObject>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace Halvorn::UI {

// A list's holds of ticked rows: a ticked task stays visible (shown done) for a short hold, then
// leaves with an animation; and one delayed moment (the today card's celebration after its last row
// has gone). Each list owns one and cancels everything when it goes. Delays run on the interface
// scheduler and never fire once the work object is gone.
class PendingTickWork final : public QObject {
    Q_OBJECT

public:
    explicit PendingTickWork(QObject* parent = nullptr);
    ~PendingTickWork() override;

    // Ids of the tasks being closed, in the order they were held.
    const QList<QUuid>& closing() const { return m_closing; }
    // Stores the list; tells listeners only when it differs.
    void setClosing(const QList<QUuid>& closing);

    // Keeps id in closing for `delay` seconds, then releases it under the animation. Holding an id
    // again restarts its delay; the earlier hold then does nothing.
    void hold(const QUuid& id, std::optional<Platform::View::Animation> animation, double delay);
    // Takes id out of closing; always tells listeners, also when it was not there.
    void release(const QUuid& id, std::optional<Platform::View::Animation> animation = std::nullopt);
    // Runs action after `delay` seconds, replacing a moment not yet run.
    void scheduleMoment(std::function<void()> action, double delay);
    // Drops the moment not yet run, if any; the holds stay.
    void cancelMoment();
    // Cancels every hold and the moment and empties closing.
    void cancelAll();

    bool isHolding(const QUuid& id) const { return m_holds.contains(id); }
    bool hasPendingMoment() const { return m_moment != 0; }

signals:
    // closing changed; the animation the views use for it (none: at once).
    void closingChanged(std::optional<Platform::View::Animation> animation);

private:
    void setClosing(const QList<QUuid>& closing, std::optional<Platform::View::Animation> animation, bool always);

    std::shared_ptr<Platform::Scheduler> m_scheduler;
    QList<QUuid> m_closing;
    QHash<QUuid, Platform::Scheduler::Token> m_holds;
    Platform::Scheduler::Token m_moment = 0;
};

// Called with each request a screen has just inserted into the store, so the application learns of
// it at once.
inline const Platform::View::EnvironmentKey<std::function<void(std::shared_ptr<PendingAction>)>> onPendingCreated{
    "onPendingCreated", [](std::shared_ptr<PendingAction>) {}};
// What the phone side knows of its requests; none outside the application.
inline const Platform::View::EnvironmentKey<std::optional<RequestSignals>> requestSignals{"requestSignals", std::nullopt};

} // namespace Halvorn::UI
