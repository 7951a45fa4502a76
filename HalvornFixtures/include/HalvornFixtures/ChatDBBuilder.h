#pragma once

#include <HalvornLocalStore/SQLiteDB.h>
#include <PlatformFoundation/Date.h>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace Halvorn {

class ChatDBFixture;

// Collects handles, chats and messages and writes them as a Messages database (chat.db) in the layout
// the Messages reader reads. Row ids are 1-based positions in insertion order. A plain value: one user
// at a time; writing does not change it, so it may be written again into another folder.
class ChatDBBuilder {
public:
    // Message columns that are neither created nor filled, for databases that lack them. ROWID always
    // stays; names that are not message columns have no effect.
    QSet<QString> leaveOutMessageColumns;

    // Appends a chat whose members are looked up (or added) as handles, in order; returns its row id.
    qint64 addChat(const QString& guid, const std::optional<QString>& name, const QStringList& members);

    // The row id of a handle text, added at the end when no equal text is there yet. Texts are compared
    // as they are: no case folding or trimming.
    qint64 handleRow(const QString& handle);

    // Appends a message joined to `chat` and then to `moreChats` (row ids, not checked). A message
    // without a sender gets handle 0. `attributed` is archived into attributedBody with typedStreamBlob.
    void addMessage(qint64 chat, const std::vector<qint64>& moreChats, const std::optional<QString>& sender,
                    const std::optional<QString>& text, const std::optional<QString>& attributed, bool fromMe,
                    const QString& service, Platform::Date date, int reaction, int itemType);

    // Writes <folder>/chat.db in WAL mode; the folder must exist and hold no chat.db with these tables.
    // The last `walTail` messages (none when it is 0 or less) are left in the write-ahead log only, where
    // they stay for as long as the returned fixture keeps its connection open. Dates must lie within
    // about 292 years of 2001. Throws the DBError of the first failing statement; what ran before it stays.
    std::shared_ptr<ChatDBFixture> write(const QString& folder, int walTail) const;

    const QStringList& handles() const { return m_handles; }

private:
    struct Chat {
        QString guid;
        std::optional<QString> name;
        std::vector<qint64> handles;
    };

    struct Message {
        std::vector<qint64> chats; // the first is the main chat
        qint64 handle = 0;
        std::optional<QString> text;
        std::optional<QString> attributed;
        bool fromMe = false;
        QString service;
        Platform::Date date;
        int reaction = 0;
        int itemType = 0;
    };

    static void insertMessage(SQLiteDB& db, const Message& message, qint64 rowID, const QSet<QString>& kept);

    QStringList m_handles;
    std::vector<Chat> m_chats;
    std::vector<Message> m_messages;
};

// A written chat.db and the connection that wrote it. Keeping the connection open keeps the rows left
// in the write-ahead log out of the main file; they go in when the last owner lets the fixture go.
class ChatDBFixture {
public:
    const QString& path() const { return m_path; }
    SQLiteDB& writer() const { return *m_writer; }

private:
    friend class ChatDBBuilder;
    ChatDBFixture(QString path, std::unique_ptr<SQLiteDB> writer) : m_path(std::move(path)), m_writer(std::move(writer)) {}

    QString m_path;
    std::unique_ptr<SQLiteDB> m_writer;
};

// The attributedBody blob Messages stores for a text: an archived attributed string (typedstream
// format) holding the text, one attribute run over all of it and no attributes. The text's UTF-8 bytes
// must number at most 2^31 - 1.
QByteArray typedStreamBlob(const QString& text);

// A typedstream count: one byte below 128, else 0x81 and 16 bits, else 0x82 and 32 bits, little-endian.
// `count` must lie between 0 and 2^31 - 1.
QByteArray typedStreamLength(qint64 count);

} // namespace Halvorn
