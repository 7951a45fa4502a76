#pragma once

#include <PlatformStore/Schema.h>
#include <PlatformStore/Value.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {

namespace detail {
struct PredicateNode;
}

enum class Comparison { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

// A condition on the records of one type. Field comparisons are answered by the database for stored
// rows and in memory for unsaved ones, with the same result: an absent value equals nothing, differs
// from every value, and is neither less nor greater than anything. A `matching` condition can say
// anything but is always answered in memory, so the rows are loaded first.
class Predicate {
public:
    // Matches every record.
    Predicate();

    static Predicate compare(const EntitySpec& entity, int field, Comparison comparison, Value value);
    static Predicate isAbsent(const EntitySpec& entity, int field);
    static Predicate isPresent(const EntitySpec& entity, int field);
    static Predicate matching(std::function<bool(const Record&)> test);

    friend Predicate operator&&(const Predicate& a, const Predicate& b);
    friend Predicate operator||(const Predicate& a, const Predicate& b);
    friend Predicate operator!(const Predicate& p);

    bool matches(const Record& record) const;
    bool matchesEverything() const { return !m_node; }
    const detail::PredicateNode* node() const { return m_node.get(); }

private:
    explicit Predicate(std::shared_ptr<const detail::PredicateNode> node);
    std::shared_ptr<const detail::PredicateNode> m_node;
};

using EntityRef = const EntitySpec& (*)();

// A typed handle on one field of one record type, declared by the record's field table, from which
// predicates and sort descriptors are written: `TaskItem::Key::statusRaw == "active"`.
template <FieldKind K>
struct FieldKey {
    using Type = KindType<K>;
    using Comparand = typename Unwrapped<Type>::Type;

    EntityRef entity;
    int index;

    Predicate operator==(const Comparand& v) const { return make(Comparison::equal, v); }
    Predicate operator!=(const Comparand& v) const { return make(Comparison::notEqual, v); }
    Predicate operator<(const Comparand& v) const { return make(Comparison::less, v); }
    Predicate operator<=(const Comparand& v) const { return make(Comparison::lessOrEqual, v); }
    Predicate operator>(const Comparand& v) const { return make(Comparison::greater, v); }
    Predicate operator>=(const Comparand& v) const { return make(Comparison::greaterOrEqual, v); }
    Predicate isAbsent() const { return Predicate::isAbsent(entity(), index); }
    Predicate isPresent() const { return Predicate::isPresent(entity(), index); }

private:
    Predicate make(Comparison comparison, const Comparand& v) const
    {
        return Predicate::compare(entity(), index, comparison, Value(v));
    }
};

enum class SortOrder { ascending, descending };

struct SortDescriptor {
    SortDescriptor(const EntitySpec& entity, int field, SortOrder order = SortOrder::ascending)
        : entity(&entity), field(field), order(order)
    {
    }
    template <FieldKind K>
    SortDescriptor(FieldKey<K> key, SortOrder order = SortOrder::ascending)
        : entity(&key.entity()), field(key.index), order(order)
    {
    }

    const EntitySpec* entity;
    int field;
    SortOrder order;
};

// Without a sort the result comes in the store's own order: the order in which records were first
// saved, then the unsaved new ones in the order they were inserted.
struct FetchRequest {
    Predicate predicate;
    std::vector<SortDescriptor> sortBy;
    std::optional<int> limit;
};

} // namespace Platform::Store
