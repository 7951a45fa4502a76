#pragma once

#include <QHashFunctions>
#include <QString>

namespace Platform::Cloud {

// The owner name that stands for "whoever is signed in" in a zone ID of the private database; the
// server resolves it to the account's user record name.
inline const QString currentUserDefaultName = QStringLiteral("__defaultOwner__");

// A record zone of the private database, named by zone name and owner.
struct ZoneID {
    QString zoneName;
    QString ownerName = currentUserDefaultName;

    friend bool operator==(const ZoneID&, const ZoneID&) = default;
};

// A record, named by record name inside its zone.
struct RecordID {
    QString recordName;
    ZoneID zoneID;

    friend bool operator==(const RecordID&, const RecordID&) = default;
};

// A record zone as it is saved to the database; zones carry nothing but their ID here.
struct RecordZone {
    ZoneID zoneID;

    friend bool operator==(const RecordZone&, const RecordZone&) = default;
};

inline size_t qHash(const ZoneID& zone, size_t seed = 0)
{
    return qHashMulti(seed, zone.zoneName, zone.ownerName);
}

inline size_t qHash(const RecordID& record, size_t seed = 0)
{
    return qHashMulti(seed, record.recordName, record.zoneID);
}

} // namespace Platform::Cloud
