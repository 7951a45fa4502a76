#pragma once

#include <QStringList>

#include <cstdint>
#include <exception>

namespace Halvorn {

// The one failure of the Messages and Mail readers.
class ReaderError final : public std::exception {
public:
    enum class Kind { formatNotRecognised, query, cannotOpen };

    // The database lacks what the reader needs; each entry is "table.column".
    static ReaderError formatNotRecognised(QStringList missing)
    {
        return ReaderError(Kind::formatNotRecognised, std::move(missing), 0);
    }
    // A statement failed with this SQLite result code.
    static ReaderError query(std::int32_t code) { return ReaderError(Kind::query, {}, code); }
    // The file is missing, unreadable or not a database.
    static ReaderError cannotOpen() { return ReaderError(Kind::cannotOpen, {}, 0); }

    Kind kind() const { return m_kind; }
    const QStringList& missing() const { return m_missing; }
    std::int32_t code() const { return m_code; }

    const char* what() const noexcept override;

    friend bool operator==(const ReaderError& a, const ReaderError& b)
    {
        if (a.m_kind != b.m_kind)
            return false;
        switch (a.m_kind) {
        case Kind::formatNotRecognised:
            return a.m_missing == b.m_missing;
        case Kind::query:
            return a.m_code == b.m_code;
        case Kind::cannotOpen:
            break;
        }
        return true;
    }

private:
    ReaderError(Kind kind, QStringList missing, std::int32_t code)
        : m_kind(kind), m_missing(std::move(missing)), m_code(code)
    {
    }

    Kind m_kind;
    QStringList m_missing;
    std::int32_t m_code;
};

} // namespace Halvorn
