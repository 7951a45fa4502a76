#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>

namespace Platform {
class Scheduler;
}

namespace Platform::Desktop {

// The two clocks whose difference grows only while the machine sleeps: CLOCK_BOOTTIME counts
// suspended time, CLOCK_MONOTONIC does not. Seconds.
struct SleepClocks {
    std::function<double()> boottime;
    std::function<double()> monotonic;

    static SleepClocks system();
};

// Tells once per resume from suspend that the machine woke up. Where logind answers on the system bus
// its PrepareForSleep(false) says so the moment it happens. Elsewhere (containers, systems without
// logind) a check every 30 seconds compares the two clocks: when CLOCK_BOOTTIME ran ahead of
// CLOCK_MONOTONIC by more than a second since the last check, the machine slept in between. That
// check tells two sleeps within one interval as one resume.
class WakeSignal final : public QObject {
    Q_OBJECT

public:
    enum class Source {
        deciding,   // logind was asked and has not answered yet: nothing is reported meanwhile
        logind,     // PrepareForSleep(false) on the bus
        clockDrift, // the 30-second clock comparison
    };

    static constexpr double checkInterval = 30;
    // More than this much sleep between two checks counts as a resume; reading two clocks one after
    // the other differs by microseconds, never by this.
    static constexpr double sleepThreshold = 1;

    // Starts at once. `systemBus` is where logind is looked for (a bus that is not connected means
    // none); `scheduler` runs the clock check and must outlive this object.
    WakeSignal(const QDBusConnection& systemBus, Platform::Scheduler& scheduler, SleepClocks clocks,
               QObject* parent = nullptr);
    // The system bus and the system's clocks.
    explicit WakeSignal(Platform::Scheduler& scheduler, QObject* parent = nullptr);
    ~WakeSignal() override;

    Source source() const { return m_source; }

signals:
    void woke();
    // The source is settled: logind answered, or it did not and the clock check runs.
    void sourceChosen(Platform::Desktop::WakeSignal::Source source);

private slots:
    void onPrepareForSleep(bool start);

private:
    void choose(Source source);
    void scheduleCheck();
    void check();
    double sleptSoFar() const;

    QDBusConnection m_bus;
    Platform::Scheduler& m_scheduler;
    SleepClocks m_clocks;
    Source m_source = Source::deciding;
    bool m_subscribed = false;
    double m_sleptAtLastCheck = 0;
    std::uint64_t m_checkToken = 0;
};

} // namespace Platform::Desktop
