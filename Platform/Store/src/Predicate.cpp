/*
 * Builds trees of conditions on record fields and answers them in two ways: by walking the tree
 * against a record in memory, or by writing it as an SQL expression with bound values. A predicate
 * without a node matches everything, and the operators fold that case away before they link
 * children. A mistake in a condition does not throw but becomes an invalid node with a text, which
 * checkPredicate hands back. The two ways must agree, above all on absent fields, so a change to
 * evaluate needs its counterpart in appendSql.
 */
#include "PlatformStore/Predicate.h"

#include "PlatformStore/Record.h"
#include "PredicateNode.h"

namespace Platform::Store {

using detail::PredicateNode;

namespace {

// The node stores the entity's address, so the EntitySpec must outlive every predicate built on
// it. An index out of range, such as the -1 that fieldIndex gives for an unknown name, turns the
// node invalid, so the later steps that index by field do not reach it.
std::shared_ptr<PredicateNode> fieldNode(PredicateNode::Type type, const EntitySpec& entity, int field)
{
    auto node = std::make_shared<PredicateNode>();
    node->type = type;
    node->entity = &entity;
    node->field = field;
    if (field < 0 || field >= entity.fieldCount()) {
        node->type = PredicateNode::Type::invalid;
        node->problem = QStringLiteral("no field %1 in %2").arg(field).arg(entity.name());
    }
    return node;
}

} // namespace

Predicate::Predicate() = default;

Predicate::Predicate(std::shared_ptr<const PredicateNode> node) : m_node(std::move(node)) {}

Predicate Predicate::compare(const EntitySpec& entity, int field, Comparison comparison, Value value)
{
    if (std::holds_alternative<std::monostate>(value)) {
        // Comparing with "absent" means asking whether the field is absent; ordering against it is false.
        if (comparison == Comparison::equal)
            return isAbsent(entity, field);
        if (comparison == Comparison::notEqual)
            return isPresent(entity, field);
        auto node = std::make_shared<PredicateNode>();
        node->type = PredicateNode::Type::constant;
        node->constant = false;
        return Predicate(node);
    }
    auto node = fieldNode(PredicateNode::Type::compare, entity, field);
    node->comparison = comparison;
    node->value = std::move(value);
    // The type is tested first because fieldNode may already have made the node invalid, and then
    // field cannot be used to index the entity's fields.
    if (node->type == PredicateNode::Type::compare
        && !fits(entity.fields()[static_cast<std::size_t>(field)].kind, node->value)) {
        node->type = PredicateNode::Type::invalid;
        node->problem = QStringLiteral("a value of another kind compared with %1.%2")
                            .arg(entity.name(), entity.fields()[static_cast<std::size_t>(field)].name);
    }
    return Predicate(node);
}

Predicate Predicate::isAbsent(const EntitySpec& entity, int field)
{
    return Predicate(fieldNode(PredicateNode::Type::absent, entity, field));
}

Predicate Predicate::isPresent(const EntitySpec& entity, int field)
{
    return Predicate(fieldNode(PredicateNode::Type::present, entity, field));
}

// A test like this has no SQL form: appendSql returns false for any tree that reaches it, and the
// answer has to come from evaluate. An empty function matches no record.
Predicate Predicate::matching(std::function<bool(const Record&)> test)
{
    auto node = std::make_shared<PredicateNode>();
    node->type = PredicateNode::Type::custom;
    node->test = std::move(test);
    return Predicate(node);
}

Predicate operator&&(const Predicate& a, const Predicate& b)
{
    if (a.matchesEverything())
        return b;
    if (b.matchesEverything())
        return a;
    // Both nodes are non-null here, which the tree walkers rely on when they dereference children
    // unchecked. The subtrees are shared with the operands, not copied.
    auto node = std::make_shared<PredicateNode>();
    node->type = PredicateNode::Type::both;
    node->left = a.m_node;
    node->right = b.m_node;
    return Predicate(node);
}

Predicate operator||(const Predicate& a, const Predicate& b)
{
    // One side that matches everything decides the result, so the other side is dropped entirely,
    // even a custom test or an invalid node.
    if (a.matchesEverything() || b.matchesEverything())
        return Predicate();
    auto node = std::make_shared<PredicateNode>();
    node->type = PredicateNode::Type::either;
    node->left = a.m_node;
    node->right = b.m_node;
    return Predicate(node);
}

Predicate operator!(const Predicate& p)
{
    auto node = std::make_shared<PredicateNode>();
    // There is no node to negate in this case, so the opposite is written as a constant false.
    if (p.matchesEverything()) {
        node->type = PredicateNode::Type::constant;
        node->constant = false;
    } else {
        node->type = PredicateNode::Type::negation;
        node->left = p.m_node;
    }
    return Predicate(node);
}

bool Predicate::matches(const Record& record) const
{
    return !m_node || detail::evaluate(*m_node, record);
}

namespace detail {

QString quoted(const QString& identifier)
{
    // Identifiers are checked when the schema is opened; quoting keeps keywords usable as names.
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

bool evaluate(const PredicateNode& node, const Record& record)
{
    switch (node.type) {
    case PredicateNode::Type::constant:
        return node.constant;
    case PredicateNode::Type::invalid:
        // The false result does not tell that the condition was malformed; that comes from
        // checkPredicate.
        return false;
    case PredicateNode::Type::custom:
        return node.test && node.test(record);
    case PredicateNode::Type::both:
        return evaluate(*node.left, record) && evaluate(*node.right, record);
    case PredicateNode::Type::either:
        return evaluate(*node.left, record) || evaluate(*node.right, record);
    case PredicateNode::Type::negation:
        return !evaluate(*node.left, record);
    case PredicateNode::Type::absent:
    case PredicateNode::Type::present:
    case PredicateNode::Type::compare:
        break;
    }
    // The field index was checked against the node's own entity only, so this test must come
    // before the record's values are indexed. Entities are compared by address.
    if (&record.entity() != node.entity)
        return false;
    const Value& value = record.values()[static_cast<std::size_t>(node.field)];
    const bool absent = std::holds_alternative<std::monostate>(value);
    if (node.type == PredicateNode::Type::absent)
        return absent;
    if (node.type == PredicateNode::Type::present)
        return !absent;
    // An absent field differs from every value but has no order. For an absent field, "!= 5" is
    // true while "< 5" and ">= 5" are both false, so negating "< 5" is not the same as asking ">=
    // 5".
    if (absent)
        return node.comparison == Comparison::notEqual;
    const std::weak_ordering order = compareValues(value, node.value);
    switch (node.comparison) {
    case Comparison::equal:
        return order == 0;
    case Comparison::notEqual:
        return order != 0;
    case Comparison::less:
        return order < 0;
    case Comparison::lessOrEqual:
        return order <= 0;
    case Comparison::greater:
        return order > 0;
    case Comparison::greaterOrEqual:
        return order >= 0;
    }
    return false;
}

// On false, the output may already hold part of an expression: a comparison joined to a custom
// test leaves an open bracket, the first condition, " AND " and one bound value. The caller must
// discard both sql and binds then.
bool appendSql(const PredicateNode& node, QString& sql, std::vector<Value>& binds)
{
    switch (node.type) {
    case PredicateNode::Type::constant:
        sql += node.constant ? QStringLiteral("1") : QStringLiteral("0");
        return true;
    case PredicateNode::Type::custom:
    case PredicateNode::Type::invalid:
        return false;
    case PredicateNode::Type::both:
    case PredicateNode::Type::either:
        // The brackets keep the tree's grouping whatever the operators' precedence. Left is
        // written before right, so the values are bound in the order of their placeholders.
        sql += QLatin1Char('(');
        if (!appendSql(*node.left, sql, binds))
            return false;
        sql += node.type == PredicateNode::Type::both ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
        if (!appendSql(*node.right, sql, binds))
            return false;
        sql += QLatin1Char(')');
        return true;
    case PredicateNode::Type::negation:
        sql += QStringLiteral("(NOT ");
        if (!appendSql(*node.left, sql, binds))
            return false;
        sql += QLatin1Char(')');
        return true;
    case PredicateNode::Type::absent:
    case PredicateNode::Type::present:
    case PredicateNode::Type::compare:
        break;
    }
    const QString column = quoted(node.entity->fields()[static_cast<std::size_t>(node.field)].name);
    if (node.type == PredicateNode::Type::absent) {
        sql += column + QStringLiteral(" IS NULL");
        return true;
    }
    if (node.type == PredicateNode::Type::present) {
        sql += column + QStringLiteral(" IS NOT NULL");
        return true;
    }
    // Each form below holds exactly one placeholder, matching this one value, even where the
    // column is named twice.
    binds.push_back(node.value);
    // IS and IS NOT never give NULL, and the ordered forms exclude NULL explicitly, so NOT and OR
    // over these agree with the in-memory answer for absent fields.
    switch (node.comparison) {
    case Comparison::equal:
        sql += column + QStringLiteral(" IS ?");
        break;
    case Comparison::notEqual:
        sql += column + QStringLiteral(" IS NOT ?");
        break;
    case Comparison::less:
        // For a NULL column, "< 5" alone gives NULL, and NOT NULL is still NULL, so the row would
        // be lost. With the second test the bracket is 0 and its negation 1, as evaluate answers.
        sql += QStringLiteral("(%1 < ? AND %1 IS NOT NULL)").arg(column);
        break;
    case Comparison::lessOrEqual:
        sql += QStringLiteral("(%1 <= ? AND %1 IS NOT NULL)").arg(column);
        break;
    case Comparison::greater:
        sql += QStringLiteral("(%1 > ? AND %1 IS NOT NULL)").arg(column);
        break;
    case Comparison::greaterOrEqual:
        sql += QStringLiteral("(%1 >= ? AND %1 IS NOT NULL)").arg(column);
        break;
    }
    return true;
}

QString checkPredicate(const PredicateNode& node, const EntitySpec& entity)
{
    switch (node.type) {
    case PredicateNode::Type::invalid:
        return node.problem;
    case PredicateNode::Type::both:
    case PredicateNode::Type::either: {
        // The left side's problem wins; the right side is checked only when the left has none.
        const QString left = checkPredicate(*node.left, entity);
        return left.isEmpty() ? checkPredicate(*node.right, entity) : left;
    }
    case PredicateNode::Type::negation:
        return checkPredicate(*node.left, entity);
    case PredicateNode::Type::absent:
    case PredicateNode::Type::present:
    case PredicateNode::Type::compare:
        // The address decides, so a second EntitySpec with the same name and fields still counts
        // as another entity.
        if (node.entity != &entity)
            return QStringLiteral("a condition on %1 used to fetch %2").arg(node.entity->name(), entity.name());
        return {};
    case PredicateNode::Type::constant:
    case PredicateNode::Type::custom:
        return {};
    }
    return {};
}

} // namespace detail

} // namespace Platform::Store
