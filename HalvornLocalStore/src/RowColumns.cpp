/*
 * Reduces a result's column names to one entry per distinct name and finds positions by scanning
 * those entries in order.
 */
#include "RowColumns.h"

#include <cstring>

namespace Halvorn {

RowColumns::RowColumns(const std::vector<QByteArray>& utf8Names)
{
    m_entries.reserve(utf8Names.size());
    for (std::size_t i = 0; i < utf8Names.size(); ++i) {
        const QByteArray& utf8 = utf8Names[i];
        const int index = static_cast<int>(i);
        bool replaced = false;
        // A repeated name keeps its entry but takes the later position: a, b, a becomes a at 2 and
        // b at 1.
        for (Entry& entry : m_entries) {
            if (entry.utf8 == utf8) {
                entry.index = index;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            m_entries.push_back(Entry{QString::fromUtf8(utf8), utf8, index});
    }
}

int RowColumns::indexOf(QAnyStringView name) const
{
    return name.visit([this](auto view) -> int {
        using View = decltype(view);
        for (const Entry& entry : m_entries) {
            if constexpr (std::is_same_v<View, QUtf8StringView>) {
                // Sizes are compared first, so memcmp stays within both names and a mere prefix
                // does not match.
                if (entry.utf8.size() == view.size()
                    && std::memcmp(entry.utf8.constData(), view.data(), static_cast<std::size_t>(view.size())) == 0)
                    return entry.index;
            } else {
                if (entry.name == view)
                    return entry.index;
            }
        }
        return -1;
    });
}

} // namespace Halvorn
