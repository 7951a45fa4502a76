#pragma once

#include <QString>
#include <algorithm>
#include <initializer_list>
#include <vector>

namespace Halvorn {

// A set of field names, kept as a sorted vector: a record has at most eighteen fields, and a state
// holds thousands of these sets, which a tree per set would scatter over the heap.
class FieldSet {
public:
    using const_iterator = std::vector<QString>::const_iterator;

    FieldSet() = default;
    FieldSet(std::initializer_list<QString> names)
    {
        for (const auto& name : names)
            insert(name);
    }
    template <class Iterator>
    FieldSet(Iterator first, Iterator last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    // True when the name was not there yet.
    bool insert(const QString& name)
    {
        const auto at = std::lower_bound(m_names.begin(), m_names.end(), name);
        if (at != m_names.end() && *at == name)
            return false;
        m_names.insert(at, name);
        return true;
    }
    void insert(const FieldSet& other)
    {
        for (const auto& name : other)
            insert(name);
    }
    bool erase(const QString& name)
    {
        const auto at = std::lower_bound(m_names.begin(), m_names.end(), name);
        if (at == m_names.end() || *at != name)
            return false;
        m_names.erase(at);
        return true;
    }
    bool contains(const QString& name) const { return std::binary_search(m_names.begin(), m_names.end(), name); }

    bool empty() const { return m_names.empty(); }
    std::size_t size() const { return m_names.size(); }
    const_iterator begin() const { return m_names.begin(); }
    const_iterator end() const { return m_names.end(); }
    void reserve(std::size_t count) { m_names.reserve(count); }

    friend bool operator==(const FieldSet&, const FieldSet&) = default;

private:
    std::vector<QString> m_names;
};

} // namespace Halvorn
