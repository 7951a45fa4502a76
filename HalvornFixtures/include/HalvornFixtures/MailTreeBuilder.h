#pragma once

#include "HalvornFixtures/MailFile.h"

#include <PlatformFoundation/Date.h>

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Halvorn {

// Writes a small Apple Mail tree below a folder that stands in for the home folder:
// Library/Mail/V<version>/MailData/Envelope Index and, per message with a file,
// Library/Mail/V<version>/TEST-ACCOUNT/Mailbox-<mailbox>.mbox/Data/Messages/<rowid>[.partial].emlx.
// A plain value; it only writes and never reads a tree back.
class SQLiteDB;

class MailTreeBuilder {
public:
    explicit MailTreeBuilder(int version) : m_version(version) {}

    // Names among sender, subject, summary, mailbox and date_received that the messages table lacks;
    // other names have no effect.
    QSet<QString> leaveOutMessageColumns;

    // Appends a mailbox URL (its last path component names the mailbox); returns its 1-based row id.
    qint64 addMailbox(const QString& url);

    // Appends a message; neither the mailbox nor the uniqueness of rowID is checked. The sender goes
    // unchanged into the From header and the addresses table.
    void addMessage(qint64 rowID, qint64 mailbox, const QString& sender, const QString& subject, Platform::Date date,
                    const std::optional<QString>& summary, std::optional<qint64> conversationID,
                    std::optional<qint64> messageID, const MailFile& file);

    // Writes the tree below `home`: first the index, recreated from scratch each time, then the message
    // files in order, replacing files of the same names (others stay). Throws
    // std::filesystem::filesystem_error for a folder or file that cannot be made, or DBError; when the
    // index fails no message file is written. What was written before a failure stays.
    void write(const QString& home) const;

    int version() const { return m_version; }
    const QStringList& mailboxes() const { return m_mailboxes; }

private:
    struct Message {
        qint64 rowID = 0;
        qint64 mailbox = 0;
        QString sender;
        QString subject;
        Platform::Date date;
        std::optional<QString> summary;
        std::optional<qint64> conversationID;
        std::optional<qint64> messageID;
        MailFile file;
    };

    void writeEnvelopeIndex(const QString& path) const;
    void writeRows(SQLiteDB& db, const QStringList& columns) const;

    int m_version;
    QStringList m_mailboxes;
    std::vector<Message> m_messages;
};

} // namespace Halvorn
