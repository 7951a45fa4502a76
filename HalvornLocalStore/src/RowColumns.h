#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QString>

#include <vector>

namespace Halvorn {

// The column names of one result, shared by all its rows. Only the last column of each name is
// listed, which gives "the later duplicate wins" without any per-row work.
class RowColumns {
public:
    struct Entry {
        QString name;
        QByteArray utf8; // as SQLite reported it, so UTF-8 lookups compare bytes without converting
        int index;       // position in the row's values
    };

    // `utf8Names` in result-column order.
    explicit RowColumns(const std::vector<QByteArray>& utf8Names);

    // Position in the row's values of the column called `name`, or -1.
    int indexOf(QAnyStringView name) const;

    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

} // namespace Halvorn
