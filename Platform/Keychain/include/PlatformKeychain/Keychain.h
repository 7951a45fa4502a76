#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace Platform {

// Status numbers of a failed keychain call. They take the values of the familiar keychain status codes,
// so that a number that reaches a report reads the same whichever secret store stood behind it.
namespace KeychainStatus {
inline constexpr int notAvailable = -25291;          // no secret service answers on the session bus
inline constexpr int itemNotFound = -25300;
inline constexpr int interactionNotAllowed = -25308; // the collection is locked and stays locked
inline constexpr int userCanceled = -128;            // the user dismissed the unlock prompt
inline constexpr int invalidParameter = -50;
inline constexpr int internalError = -26276;         // any other refusal of the secret service
} // namespace KeychainStatus

class KeychainError : public std::exception {
public:
    explicit KeychainError(int status);
    int status() const { return m_status; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_status;
    QByteArray m_what;
};

// Generic secrets in the user's secret service (freedesktop Secret Service), one item per service and
// account, both kept as item attributes. Where no secret service answers, nothing is kept anywhere else.
// Every call is synchronous and may be made from any thread.
class Keychain {
public:
    // Nothing only when no such item exists. Every other problem (no Secret Service, a collection that
    // stays locked, a dismissed unlock prompt, a D-Bus timeout) throws KeychainError, so that a caller
    // never mistakes a keychain it cannot reach for one that holds nothing.
    static std::optional<QByteArray> load(const QString& service, const QString& account);
    // Stores the secret only when no item exists yet and gives the secret that is kept afterwards:
    // the one already there, or this one. Never replaces an item. When several writers add at once,
    // the item created first stays (each writer removes its own if it lost), so every writer gets the
    // same answer. Throws KeychainError when nothing could be read or stored.
    static QByteArray addIfAbsent(const QString& service, const QString& account, const QByteArray& secret);
    // Replaces an existing item in place; throws KeychainError when the item cannot be stored.
    static void save(const QString& service, const QString& account, const QByteArray& secret);
    // Removing a missing item is not an error; throws KeychainError when the service refuses.
    static void remove(const QString& service, const QString& account);
};

} // namespace Platform
