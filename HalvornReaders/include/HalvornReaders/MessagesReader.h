#pragma once

#include "HalvornReaders/MessageRow.h"
#include "HalvornReaders/ReaderError.h"

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>

#include <QString>

#include <optional>
#include <vector>

namespace Platform::Sqlite {
class Connection;
}

namespace Halvorn {

// Reads messages out of the Messages database (chat.db), read-only. Holds only its path: every call
// opens its own connection and lets it go before returning, so a replaced or newly readable file is
// seen on the next call. Safe to use from any thread.
struct MessagesReader {
    QString dbPath;

    // The reader of the user's own database under a home folder.
    static MessagesReader forHome(const QString& homeFolder);

    // Messages after the ROWID `after`, oldest first, at most `limit`, sent at or after `since` when
    // given. Reactions and other non-message items are never returned, nor messages in no chat.
    // Fewer than `limit` rows means there is nothing more for now. Throws ReaderError.
    std::vector<MessageRow> read(qint64 after, std::optional<Platform::Date> since, int limit) const;

    // Throws ReaderError::formatNotRecognised listing every required "table.column" that is missing.
    static void checkSchema(const Platform::Sqlite::Connection& db);

    // Whether the source works: a message in the 14 days before `now` gives ok. A failing statement
    // keeps `previous`. Never throws.
    ReaderHealth probeHealth(Platform::Date now, ReaderHealth previous) const;

    // The highest message ROWID, absent for an empty table. Throws ReaderError.
    std::optional<qint64> maxRowID() const;
};

} // namespace Halvorn
