#pragma once

#include "PlatformStore/Predicate.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::Store::detail {

struct PredicateNode {
    enum class Type { compare, absent, present, constant, both, either, negation, custom, invalid };

    Type type = Type::constant;
    const EntitySpec* entity = nullptr;
    int field = -1;
    Comparison comparison = Comparison::equal;
    Value value;
    bool constant = true;
    std::shared_ptr<const PredicateNode> left;
    std::shared_ptr<const PredicateNode> right;
    std::function<bool(const Record&)> test;
    QString problem;
};

bool evaluate(const PredicateNode& node, const Record& record);

// Appends a WHERE expression equivalent to the node (two-valued, like the in-memory evaluation) and
// its bound values; false when some part can only be answered in memory.
bool appendSql(const PredicateNode& node, QString& sql, std::vector<Value>& binds);

// Empty when every field the node names belongs to `entity` and every value fits its field.
QString checkPredicate(const PredicateNode& node, const EntitySpec& entity);

QString quoted(const QString& identifier);

} // namespace Platform::Store::detail
