#pragma once

#include "PlatformCloud/CloudError.h"
#include "PlatformCloud/CloudIdentifiers.h"
#include "PlatformCloud/Record.h"

#include <QByteArray>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::Cloud {

// A position in one of the database's change feeds, opaque to clients. A token the server can no
// longer answer from (its history was trimmed, the zone was made anew, another database) is expired.
class ServerChangeToken {
public:
    ServerChangeToken() = default;
    explicit ServerChangeToken(QByteArray data) : m_data(std::move(data)) {}

    const QByteArray& data() const { return m_data; }

    friend bool operator==(const ServerChangeToken&, const ServerChangeToken&) = default;

private:
    QByteArray m_data;
};

// One page of the database's feed of zones: zones created or changed since the token, and zones
// deleted since the token (also when the zone was made again afterwards).
struct DatabaseChanges {
    std::vector<ZoneID> modifiedZoneIDs;
    std::vector<ZoneID> deletedZoneIDs;
    ServerChangeToken changeToken;
    bool moreComing = false;
    // The most changes a zone's feed can list from any token as the database is now (the changes
    // the database holds); none when the database does not say. A fetch that reads more from one
    // feed has met a feed that does not end.
    std::optional<qint64> mostChanges;
};

struct RecordDeletion {
    RecordID recordID;
    QString recordType;

    friend bool operator==(const RecordDeletion&, const RecordDeletion&) = default;
};

// One page of a zone's feed: the latest state of each record changed since the token, and the
// records deleted since it, in the order the changes happened.
struct RecordZoneChanges {
    std::vector<Record> modifiedRecords;
    std::vector<RecordDeletion> deletions;
    // Changed records that could not be read (an encrypted field that fails its check): each is
    // reported here instead of stopping the feed for every record after it.
    std::vector<std::pair<RecordID, CloudError>> failedRecords;
    ServerChangeToken changeToken;
    bool moreComing = false;
};

} // namespace Platform::Cloud
