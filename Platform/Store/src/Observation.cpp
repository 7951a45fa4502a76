/*
 * Ties an observer's registration to a movable handle, and keeps a per-thread chain of recorders
 * that collect field reads. The handle holds its record weakly, so it does not keep the record
 * alive.
 */
#include "PlatformStore/Observation.h"

#include "PlatformStore/Record.h"

namespace Platform::Store {

namespace {
thread_local AccessRecorder* t_recorder = nullptr;
}

Observation::Observation(std::weak_ptr<const Record> record, quint64 id) : m_record(std::move(record)), m_id(id) {}

// The source's id becomes 0, so its destructor does not remove the observer this handle now owns.
Observation::Observation(Observation&& other) noexcept
    : m_record(std::move(other.m_record)), m_id(std::exchange(other.m_id, 0))
{
}

Observation& Observation::operator=(Observation&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_record = std::move(other.m_record);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

Observation::~Observation()
{
    cancel();
}

void Observation::cancel()
{
    if (m_id == 0)
        return;
    if (const auto record = m_record.lock())
        record->removeObserver(m_id);
    m_record.reset();
    m_id = 0;
}

bool Observation::isActive() const
{
    return m_id != 0 && !m_record.expired();
}

AccessRecorder::AccessRecorder() : m_outer(t_recorder)
{
    t_recorder = this;
}

AccessRecorder::~AccessRecorder()
{
    // Recorders must end in reverse order of creation, on the thread that made them.
    t_recorder = m_outer;
}

void AccessRecorder::note(const Record& record, int field)
{
    // Only the innermost recorder hears of the read; outer ones do not.
    if (t_recorder)
        t_recorder->m_accesses.push_back(Access{record.weak_from_this(), field});
}

} // namespace Platform::Store
