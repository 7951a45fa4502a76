/*
 * Converts history tokens to compact JSON and back, looks up the values kept for a deleted record,
 * and hashes persistent identifiers. The reader accepts only the shape the writer makes, an object
 * with both parts as strings, and answers nullopt for anything else.
 */
#include "PlatformStore/History.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

namespace Platform::Store {

namespace {
const QString storeKey = QStringLiteral("store");
const QString transactionKey = QStringLiteral("transaction");
} // namespace

QByteArray HistoryToken::toJson() const
{
    QJsonObject object;
    object.insert(storeKey, store.toString(QUuid::WithoutBraces).toUpper());
    // As text: a JSON number is a double and would round large transaction numbers.
    object.insert(transactionKey, QString::number(transaction));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<HistoryToken> HistoryToken::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue storeValue = object.value(storeKey);
    const QJsonValue transactionValue = object.value(transactionKey);
    // A transaction given as a JSON number is refused as well: "7" in quotes is read, a bare 7 is
    // not.
    if (!storeValue.isString() || !transactionValue.isString())
        return std::nullopt;
    const QUuid store = QUuid::fromString(storeValue.toString());
    bool ok = false;
    const qint64 transaction = transactionValue.toString().toLongLong(&ok);
    // Malformed id text parses to a null id, and toLongLong clears ok for empty, non-numeric or
    // out-of-range text.
    if (store.isNull() || !ok)
        return std::nullopt;
    return HistoryToken{store, transaction};
}

Value HistoryChange::tombstoneValue(const QString& field) const
{
    const auto found = tombstone.find(field);
    // A field the tombstone does not hold gives a default-constructed Value, not an error.
    return found == tombstone.end() ? Value{} : found->second;
}

} // namespace Platform::Store

std::size_t std::hash<Platform::Store::PersistentIdentifier>::operator()(
    const Platform::Store::PersistentIdentifier& id) const noexcept
{
    // Every part that is hashed must also count in equality, or equal identifiers could land in
    // different buckets.
    return qHash(id.store) ^ (qHash(id.entity) * 31u) ^ std::hash<qint64>{}(id.primaryKey);
}
