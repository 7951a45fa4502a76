#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace Halvorn {

struct Conversation;

// The small numbers and person tags one request uses in place of the system's own identifiers; the
// answer refers back with them. One map belongs to one request and its answer: refs of one map mean
// nothing in another. Every series counts from 1 on its own; resolving never fails, it gives no value.
class RefMap {
public:
    // No lookup for an earlier entry: adding one conversation twice gives two refs.
    int addConversation(const Conversation& conversation);
    // A row id registered again keeps its first ref and its first conversation.
    int addMessage(qint64 rowID, int conversationRef);
    int addTask(const QUuid& taskID);
    int addQuestion(const QUuid& questionID);
    QString tagForPerson(const QString& personKey);

    std::optional<int> conversation(int ref) const;
    std::optional<qint64> message(int ref) const;
    std::optional<QString> labelForMessage(int ref) const;
    std::optional<QUuid> task(int ref) const;
    std::optional<int> taskRef(const QUuid& taskID) const;
    std::optional<QUuid> question(int ref) const;
    // Only the exact form "P<n>" with n written without sign or leading zeros names a person.
    std::optional<QString> person(const QString& tag) const;
    std::vector<std::pair<QString, QString>> tags() const;

    const std::vector<int>& conversations() const { return m_conversations; }
    const std::vector<QString>& labels() const { return m_labels; }
    const std::vector<qint64>& messages() const { return m_messages; }
    const std::vector<int>& messageConversation() const { return m_messageConversation; }
    const std::vector<QUuid>& tasks() const { return m_tasks; }
    const std::vector<QUuid>& questions() const { return m_questions; }
    const std::vector<QString>& people() const { return m_people; }

private:
    std::vector<int> m_conversations;
    std::vector<QString> m_labels;
    std::vector<qint64> m_messages;
    std::vector<int> m_messageConversation;
    QHash<qint64, int> m_messageRefs;
    std::vector<QUuid> m_tasks;
    QHash<QUuid, int> m_taskRefs;
    std::vector<QUuid> m_questions;
    QHash<QUuid, int> m_questionRefs;
    std::vector<QString> m_people;
    QHash<QString, QString> m_personTags;
};

} // namespace Halvorn
