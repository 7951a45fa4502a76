#pragma once

#include <QtGlobal>
#include <memory>
#include <vector>

namespace Platform::Store {

class Record;

// Keeps one observer of one record registered; the observer stops when this is destroyed or
// cancelled. Outliving the record is harmless.
class Observation {
public:
    Observation() = default;
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    ~Observation();

    void cancel();
    bool isActive() const;

private:
    friend class Record;
    Observation(std::weak_ptr<const Record> record, quint64 id);

    std::weak_ptr<const Record> m_record;
    quint64 m_id = 0;
};

// While alive, collects every stored property read on this thread, so that a view can learn what it
// depends on and observe exactly that. Recorders nest: the innermost one collects.
class AccessRecorder {
public:
    struct Access {
        std::weak_ptr<const Record> record;
        int field = -1;
    };

    AccessRecorder();
    ~AccessRecorder();
    AccessRecorder(const AccessRecorder&) = delete;
    AccessRecorder& operator=(const AccessRecorder&) = delete;

    const std::vector<Access>& accesses() const { return m_accesses; }

    // Called by record getters; does nothing when no recorder is active on this thread.
    static void note(const Record& record, int field);

private:
    AccessRecorder* m_outer = nullptr;
    std::vector<Access> m_accesses;
};

} // namespace Platform::Store
