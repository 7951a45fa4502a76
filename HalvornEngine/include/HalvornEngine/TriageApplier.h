#pragma once

#include <HalvornJobs/TriageWire.h>
#include <HalvornLocalStore/SourceKind.h>
#include <PlatformFoundation/Date.h>

#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

class ContactsLookup;
class LocalStore;
class RefMap;
class TaskItem;

struct ApplySummary {
    int tasksAdded = 0;
    int suggestionsAdded = 0;
    int seenAgain = 0;
    int questionsAdded = 0;
    int looksDone = 0;
    int answered = 0;
    int peopleNoted = 0;
    bool addedActiveToday = false; // a new active task landed in `now` or `today`

    friend bool operator==(const ApplySummary&, const ApplySummary&) = default;
};

// The store holds data of a newer format than this version writes: nothing may be written.
class ApplyError final : public std::exception {
public:
    enum class Kind { storeFormatNewer };
    Kind kind() const { return Kind::storeFormatNewer; }
    const char* what() const noexcept override { return "storeFormatNewer"; }
};

// Turns one triage answer into tasks, suggestions, questions, looks-done marks, answers and person
// notes. Trusts nothing in the answer: every reference is resolved through the request's map and
// range-checked, every text clipped, and a message may change an existing task only when the user
// wrote it or its conversation is already linked to the task.
namespace TriageApplier {

using IsLinked = std::function<bool(const QUuid& taskID, SourceKind source, const QString& convID)>;
using Link = std::function<void(const QUuid& taskID, SourceKind source, const QString& convID)>;

// New questions are asked only while fewer than this many were created in the last 24 hours.
inline constexpr int questionsPerDay = 5;

// Changes the context and never saves it. Throws the first error of a fetch, of the local store or
// of the link operations; what was changed before stays unsaved in the context.
ApplySummary applyChanges(const TriageResponse& answer, const RefMap& refs, Platform::Store::Context& context,
                          const IsLinked& isLinked, const Link& link, const ContactsLookup* contacts,
                          Platform::Date now, LocalStore& store);

// applyChanges as one store transaction: refused with ApplyError on a newer store, earlier unsaved
// changes saved first, then applied and saved; when either fails, what it changed is given up.
ApplySummary apply(const TriageResponse& answer, const RefMap& refs, Platform::Store::Context& context,
                   LocalStore& store, const ContactsLookup* contacts, Platform::Date now);

// Active and suggested tasks, oldest first.
std::vector<std::shared_ptr<TaskItem>> openTasks(Platform::Store::Context& context);

// A task the answer recognised again: new context appended to its notes, a missing due date filled,
// and touched.
void seenAgain(const TriageItem& item, TaskItem& task, Platform::Date now);

// A key that stands for one person with a handle: only these get a name, a note and a PersonNote.
// Placeholder keys ("unknown:...") and a "phone:" key without digits do not.
bool isContactKey(const QString& key);

} // namespace TriageApplier

} // namespace Halvorn
