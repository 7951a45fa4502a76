#pragma once

#include "HalvornLocalStore/SQLValue.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::Sqlite {
class Statement;
}

namespace Halvorn {

// Everything one statement returned, shared by its rows. Values are packed into one array of cells,
// text and blob bytes into one buffer, so reading a result costs no allocation per row or per value;
// a text becomes a QString only when a caller asks for it.
class ResultSet {
public:
    struct Cell {
        union {
            qint64 integer;
            double real;
            std::size_t offset; // into bytes, for text and blob
        };
        std::uint32_t length = 0; // bytes of a text (up to its first NUL) or a blob
        SQLValue::Kind kind = SQLValue::Kind::null;
    };

    struct Column {
        QString name;
        QByteArray utf8; // as SQLite reported it, so UTF-8 lookups compare bytes without converting
        int index;       // the last result column of this name: a later duplicate wins
    };

    // Empties the set and reads the column names of a prepared statement, keeping the capacity
    // of earlier results.
    void reset(const Platform::Sqlite::Statement& statement);
    // Bytes held for cells and text, used or not.
    std::size_t capacityBytes() const { return m_cells.capacity() * sizeof(Cell) + m_bytesCapacity; }

    int columnCount() const { return m_columnCount; }
    // Appends the statement's current row.
    void appendRow(const Platform::Sqlite::Statement& statement);
    std::size_t rowCount() const { return m_columnCount == 0 ? 0 : m_cells.size() / std::size_t(m_columnCount); }

    // The cell of `name` in the row whose first cell is `first`, or nullptr.
    const Cell* cell(std::size_t first, QAnyStringView name) const;
    const std::vector<Column>& columns() const { return m_columns; }
    const Cell& cellAt(std::size_t index) const { return m_cells[index]; }

    QString text(const Cell& cell) const;
    QByteArray blob(const Cell& cell) const;
    SQLValue value(const Cell& cell) const;

private:
    int indexOf(QAnyStringView name) const;
    std::size_t appendBytes(const char* bytes, std::size_t length);

    int m_columnCount = 0;
    std::vector<Column> m_columns;
    std::vector<Cell> m_cells;
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_bytesSize = 0;
    std::size_t m_bytesCapacity = 0;
};

} // namespace Halvorn
