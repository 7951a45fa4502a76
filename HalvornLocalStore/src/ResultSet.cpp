/*
 * Copies the rows a SQLite statement steps through into one flat cell array and one byte buffer,
 * then finds and converts single cells on request. reset must run first, since appendRow takes its
 * column count from it, and appendRow then runs once per row. Text and blob cells hold an offset
 * rather than a pointer, so the buffer can move as it grows while rows are still arriving. Lookups
 * go from a name to a column index, and from there to a cell counted from the row's first one.
 */
#include "ResultSet.h"

#include <PlatformSqlite/Statement.h>

#include <algorithm>
#include <cstring>

namespace Halvorn {

void ResultSet::reset(const Platform::Sqlite::Statement& statement)
{
    m_cells.clear();
    m_bytesSize = 0;
    m_columns.clear();
    m_columnCount = statement.columnCount();
    for (int c = 0; c < m_columnCount; ++c) {
        const QByteArray utf8(statement.columnName(c));
        bool replaced = false;
        // For columns id, name, id this leaves two entries, id at 2 and name at 1, while a row
        // still takes three cells.
        for (Column& column : m_columns) {
            if (column.utf8 == utf8) {
                column.index = c;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            m_columns.push_back(Column{QString::fromUtf8(utf8), utf8, c});
    }
}

void ResultSet::appendRow(const Platform::Sqlite::Statement& statement)
{
    for (int c = 0; c < m_columnCount; ++c) {
        Cell cell;
        // The union has no initializer, so a NULL cell would otherwise be copied with an
        // indeterminate value.
        cell.integer = 0;
        // One call into the connection per column; the value accessors then read the row's registers
        // without taking the connection's lock again, which is safe because a connection has one user
        // at a time.
        sqlite3_value* value = statement.columnValue(c);
        switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            cell.kind = SQLValue::Kind::integer;
            cell.integer = sqlite3_value_int64(value);
            break;
        case SQLITE_FLOAT:
            cell.kind = SQLValue::Kind::real;
            cell.real = sqlite3_value_double(value);
            break;
        case SQLITE_TEXT: {
            cell.kind = SQLValue::Kind::text;
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            // Read as a C string: a stored text ends at its first NUL.
            const std::size_t length = text ? std::strlen(text) : 0;
            cell.offset = appendBytes(text, length);
            cell.length = static_cast<std::uint32_t>(length);
            break;
        }
        case SQLITE_BLOB: {
            cell.kind = SQLValue::Kind::blob;
            const int bytes = sqlite3_value_bytes(value);
            cell.length = static_cast<std::uint32_t>(bytes);
            // An empty blob stores no bytes; its offset is just the current end, and blob()
            // returns before using it.
            cell.offset = bytes > 0 ? appendBytes(static_cast<const char*>(sqlite3_value_blob(value)),
                                                  static_cast<std::size_t>(bytes))
                                    : m_bytesSize;
            break;
        }
        // NULL lands here and keeps the kind the cell was initialized with; it is still pushed so
        // that rows stay equally wide.
        default:
            break;
        }
        m_cells.push_back(cell);
    }
}

std::size_t ResultSet::appendBytes(const char* bytes, std::size_t length)
{
    const std::size_t offset = m_bytesSize;
    if (length == 0 || !bytes)
        return offset;
    // With 4000 of 4096 bytes used, 200 more double the buffer to 8192, while 10000 more get
    // exactly 14000. `bytes` must not point into m_bytes, because growing frees the old buffer
    // before the final copy.
    if (m_bytesSize + length > m_bytesCapacity) {
        const std::size_t capacity = std::max<std::size_t>({m_bytesCapacity * 2, m_bytesSize + length, 4096});
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_bytesSize > 0)
            std::memcpy(grown.get(), m_bytes.get(), m_bytesSize);
        m_bytes = std::move(grown);
        m_bytesCapacity = capacity;
    }
    std::memcpy(m_bytes.get() + m_bytesSize, bytes, length);
    m_bytesSize += length;
    return offset;
}

int ResultSet::indexOf(QAnyStringView name) const
{
    // UTF-16 and Latin-1 names are compared with the decoded name, UTF-8 ones with the raw bytes;
    // both ways are case-sensitive.
    return name.visit([this](auto view) -> int {
        using View = decltype(view);
        for (const Column& column : m_columns) {
            if constexpr (std::is_same_v<View, QUtf8StringView>) {
                if (column.utf8.size() == view.size()
                    && std::equal(view.begin(), view.end(), column.utf8.constData()))
                    return column.index;
            } else {
                if (column.name == view)
                    return column.index;
            }
        }
        return -1;
    });
}

const ResultSet::Cell* ResultSet::cell(std::size_t first, QAnyStringView name) const
{
    const int index = indexOf(name);
    // With three columns, a row starting at 6 and index 1 give cell 7. The pointer holds only
    // until the next appendRow or reset.
    return index < 0 ? nullptr : &m_cells[first + static_cast<std::size_t>(index)];
}

QString ResultSet::text(const Cell& cell) const
{
    // fromUtf8 repairs invalid sequences with replacement characters.
    return QString::fromUtf8(m_bytes.get() + cell.offset, static_cast<qsizetype>(cell.length));
}

QByteArray ResultSet::blob(const Cell& cell) const
{
    if (cell.length == 0)
        return QByteArray();
    return QByteArray(m_bytes.get() + cell.offset, static_cast<qsizetype>(cell.length));
}

SQLValue ResultSet::value(const Cell& cell) const
{
    switch (cell.kind) {
    case SQLValue::Kind::integer:
        return SQLValue::integer(cell.integer);
    case SQLValue::Kind::real:
        return SQLValue::real(cell.real);
    case SQLValue::Kind::text:
        return SQLValue::text(text(cell));
    case SQLValue::Kind::blob:
        return SQLValue::blob(blob(cell));
    case SQLValue::Kind::null:
        break;
    }
    return SQLValue::null();
}

} // namespace Halvorn
