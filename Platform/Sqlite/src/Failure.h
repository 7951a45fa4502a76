#pragma once

#include <sqlite3.h>

namespace Platform::Sqlite::detail {

// Throws Error for a call on `db` that returned `code`; SQLite's message for the code where no
// connection exists.
[[noreturn]] void fail(sqlite3* db, int code);

} // namespace Platform::Sqlite::detail
