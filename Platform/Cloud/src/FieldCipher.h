#pragma once

#include "PlatformCloud/Record.h"

#include <QByteArray>

namespace Platform::Cloud::detail {

// Kinds of stored field values, as kept in the database file.
enum class ValueKind : int { string = 1, integer = 2, date = 3 };

ValueKind kindOf(const RecordValue& value);

// AES-256-GCM with a fresh random 12-byte nonce per value; the sealed form is nonce, ciphertext and
// 16-byte tag. The associated data ties a sealed value to its place (zone, record, key), so a value
// moved to another record or field fails its tag check. Both throw CloudError (internalError).
QByteArray sealValue(const QByteArray& key, const RecordValue& value, const QByteArray& associatedData);
RecordValue openValue(const QByteArray& key, const QByteArray& sealed, const QByteArray& associatedData);

} // namespace Platform::Cloud::detail
