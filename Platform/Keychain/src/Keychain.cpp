// glib's headers name a struct member `signals`, which Qt defines as a macro: they are read before any
// Qt header so that the macro does not exist yet.
#include <libsecret/secret.h>

#include "PlatformKeychain/Keychain.h"

#include <QByteArray>
#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace Platform {
namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Holds the GError a libsecret call may set, and frees it whatever happens next.
class ErrorSlot {
public:
    GError** out() { return &m_raw; }
    bool isSet() const { return m_raw != nullptr; }
    ErrorPtr take() { return ErrorPtr(std::exchange(m_raw, nullptr)); }
    ~ErrorSlot()
    {
        if (m_raw)
            g_error_free(m_raw);
    }

private:
    GError* m_raw = nullptr;
};

// Items are named by their "service" and "account" attributes alone, whoever wrote them (secret-tool
// writes the same two attributes without a schema name), so the schema name is never matched.
const SecretSchema* schema()
{
    static const SecretSchema generic = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &generic;
}

int statusFor(const GError* error)
{
    if (!error)
        return KeychainStatus::internalError;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return KeychainStatus::itemNotFound;
        default:
            return KeychainStatus::internalError;
        }
    }
    if (error->domain == G_IO_ERROR)
        return error->code == G_IO_ERROR_CANCELLED ? KeychainStatus::userCanceled : KeychainStatus::notAvailable;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return KeychainStatus::notAvailable;
        default:
            return KeychainStatus::internalError;
        }
    }
    return KeychainStatus::internalError;
}

[[noreturn]] void fail(ErrorSlot& slot)
{
    const ErrorPtr error = slot.take();
    throw KeychainError(statusFor(error.get()));
}

// The D-Bus service itself, never libsecret's password functions: those may pick a file backend of their
// own (inside sandboxes), and a secret must never land in a plain file.
ServicePtr connectService(ErrorSlot& slot)
{
    return ServicePtr(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, slot.out()));
}

AttributesPtr attributes(const QString& service, const QString& account)
{
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return table;
}

// Every item under the two names, unlocked where the user allows it, with their secrets loaded.
ItemListPtr searchAll(SecretService* secrets, const QString& service, const QString& account)
{
    ErrorSlot slot;
    const AttributesPtr query = attributes(service, account);
    ItemListPtr items(secret_service_search_sync(
        secrets, schema(), query.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        slot.out()));
    if (slot.isSet())
        fail(slot);
    return items;
}

// The same order in every process: first created first; within one second of each other, the
// object path, compared as a number would be where the service numbers its items.
bool createdBefore(SecretItem* left, SecretItem* right)
{
    const guint64 leftCreated = secret_item_get_created(left);
    const guint64 rightCreated = secret_item_get_created(right);
    if (leftCreated != rightCreated)
        return leftCreated < rightCreated;
    const QByteArray leftPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(left));
    const QByteArray rightPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(right));
    if (leftPath.size() != rightPath.size())
        return leftPath.size() < rightPath.size();
    return leftPath < rightPath;
}

SecretItem* firstCreated(GList* items)
{
    auto* first = static_cast<SecretItem*>(items->data);
    for (GList* other = items->next; other; other = other->next) {
        if (createdBefore(static_cast<SecretItem*>(other->data), first))
            first = static_cast<SecretItem*>(other->data);
    }
    return first;
}

// Holds an exclusive lock shared by every process of this user that adds an item for the same service
// and account. The Secret Service has no "create unless present", and its creation times have whole
// seconds only and its item paths may be reused, so processes that search and create at the same
// moment cannot agree afterwards on which item came first; taking turns makes the search and the
// creation one step. Without a private runtime folder the lock is skipped, and the first-created rule
// below still settles most races.
class AddLock {
public:
    AddLock(const QString& service, const QString& account)
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return;
        const QByteArray name = QByteArray("platform-keychain-")
                                + QByteArray(service.toUtf8() + '\0' + account.toUtf8()).toHex().left(200) + ".lock";
        const QByteArray path = QDir(QString::fromLocal8Bit(runtime)).filePath(QString::fromLatin1(name)).toLocal8Bit();
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~AddLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    AddLock(const AddLock&) = delete;
    AddLock& operator=(const AddLock&) = delete;

private:
    int m_fd = -1;
};

// A locked item is one whose unlock the user refused or could not be asked for; its secret is not
// "missing".
QByteArray secretOf(SecretItem* item)
{
    if (secret_item_get_locked(item))
        throw KeychainError(KeychainStatus::interactionNotAllowed);
    const ValuePtr value(secret_item_get_secret(item));
    if (!value)
        throw KeychainError(KeychainStatus::internalError);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

} // namespace

KeychainError::KeychainError(int status)
    : m_status(status)
    , m_what("keychain call failed with status " + QByteArray::number(status))
{
}

std::optional<QByteArray> Keychain::load(const QString& service, const QString& account)
{
    ErrorSlot slot;
    const ServicePtr secrets = connectService(slot);
    if (!secrets)
        fail(slot);
    const ItemListPtr items = searchAll(secrets.get(), service, account);
    if (!items)
        return std::nullopt;
    return secretOf(firstCreated(items.get()));
}

QByteArray Keychain::addIfAbsent(const QString& service, const QString& account, const QByteArray& secret)
{
    const AddLock turn(service, account);
    ErrorSlot slot;
    const ServicePtr secrets = connectService(slot);
    if (!secrets)
        fail(slot);
    if (const ItemListPtr existing = searchAll(secrets.get(), service, account))
        return secretOf(firstCreated(existing.get()));

    using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
    const CollectionPtr collection(secret_collection_for_alias_sync(secrets.get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, slot.out()));
    if (!collection) {
        if (slot.isSet())
            fail(slot);
        throw KeychainError(KeychainStatus::notAvailable);
    }
    if (secret_collection_get_locked(collection.get())) {
        GList one{collection.get(), nullptr, nullptr};
        if (secret_service_unlock_sync(secrets.get(), &one, nullptr, nullptr, slot.out()) < 1) {
            if (slot.isSet())
                fail(slot);
            throw KeychainError(KeychainStatus::userCanceled);
        }
    }
    const AttributesPtr query = attributes(service, account);
    const QByteArray label = QStringLiteral("%1 (%2)").arg(service, account).toUtf8();
    const ValuePtr value(secret_value_new(secret.constData(), secret.size(), "application/octet-stream"));
    // Created without the replace flag: an item another writer added meanwhile is never overwritten.
    using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
    const ItemPtr mine(secret_item_create_sync(collection.get(), schema(), query.get(), label.constData(), value.get(),
                                               SECRET_ITEM_CREATE_NONE, nullptr, slot.out()));
    if (!mine)
        fail(slot);

    const ItemListPtr all = searchAll(secrets.get(), service, account);
    if (!all)
        throw KeychainError(KeychainStatus::internalError);
    SecretItem* kept = firstCreated(all.get());
    const QByteArray keptPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(kept));
    if (keptPath == g_dbus_proxy_get_object_path(G_DBUS_PROXY(mine.get())))
        return secret;
    // Another writer was first: only our own item goes, theirs is what everybody reads.
    if (!secret_item_delete_sync(mine.get(), nullptr, slot.out()))
        fail(slot);
    return secretOf(kept);
}

void Keychain::save(const QString& service, const QString& account, const QByteArray& secret)
{
    ErrorSlot slot;
    const ServicePtr secrets = connectService(slot);
    if (!secrets)
        fail(slot);
    const AttributesPtr query = attributes(service, account);
    const ItemListPtr items(secret_service_search_sync(secrets.get(), schema(), query.get(),
                                                       static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                                       nullptr, slot.out()));
    if (slot.isSet())
        fail(slot);
    const ValuePtr value(secret_value_new(secret.constData(), secret.size(), "application/octet-stream"));

    if (!items) {
        const QByteArray label = QStringLiteral("%1 (%2)").arg(service, account).toUtf8();
        if (!secret_service_store_sync(secrets.get(), schema(), query.get(), SECRET_COLLECTION_DEFAULT,
                                       label.constData(), value.get(), nullptr, slot.out()))
            fail(slot);
        return;
    }

    auto* first = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(first))
        throw KeychainError(KeychainStatus::interactionNotAllowed);
    if (!secret_item_set_secret_sync(first, value.get(), nullptr, slot.out()))
        fail(slot);
    // A second item under the same names (left by another writer) could be read instead of the one just
    // written; only one may stay.
    for (GList* extra = items->next; extra; extra = extra->next) {
        if (!secret_item_delete_sync(static_cast<SecretItem*>(extra->data), nullptr, slot.out()))
            fail(slot);
    }
}

void Keychain::remove(const QString& service, const QString& account)
{
    ErrorSlot slot;
    const ServicePtr secrets = connectService(slot);
    if (!secrets)
        fail(slot);
    const AttributesPtr query = attributes(service, account);
    // False without an error means that nothing matched, which is no failure here.
    if (!secret_service_clear_sync(secrets.get(), schema(), query.get(), nullptr, slot.out()) && slot.isSet())
        fail(slot);
}

} // namespace Platform
