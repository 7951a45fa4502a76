#pragma once

#include <cstdint>
#include <exception>

namespace Halvorn {

// The one failure of the SQLite layer. Callers decide what to tell the user from the kind and the
// SQLite result code alone; no message text is read from SQLite.
class DBError final : public std::exception {
public:
    enum class Kind { query, cannotOpen };

    static DBError query(std::int32_t code) { return DBError(Kind::query, code); }
    static DBError cannotOpen() { return DBError(Kind::cannotOpen, 0); }

    Kind kind() const { return m_kind; }
    // The SQLite result code of a failed prepare, bind, step or script; 0 for cannotOpen.
    std::int32_t code() const { return m_code; }

    const char* what() const noexcept override;

    friend bool operator==(const DBError& a, const DBError& b)
    {
        return a.m_kind == b.m_kind && (a.m_kind == Kind::cannotOpen || a.m_code == b.m_code);
    }

private:
    DBError(Kind kind, std::int32_t code) : m_kind(kind), m_code(code) {}

    Kind m_kind;
    std::int32_t m_code;
};

} // namespace Halvorn
