#pragma once

#include <HalvornEngine/Clock.h>

#include <mutex>

namespace Halvorn {

// A clock that stands still until it is set or moved by hand. Safe to use from any thread.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Platform::Date start) : m_now(start) {}

    Platform::Date now() const override;
    void setNow(Platform::Date date);
    // Negative seconds move it back. Concurrent moves add up.
    void advance(double seconds);

private:
    mutable std::mutex m_lock;
    Platform::Date m_now;
};

} // namespace Halvorn
