/*
 * Hands out short references, counted from 1 for each kind, and turns them back into what they
 * stand for. A number is one more than the position in its list, so entries are appended and never
 * removed. Messages, tasks, questions and people added again get their first reference back, for
 * which a hash is kept beside each list. Looking up a reference that was not handed out gives no
 * value.
 */
#include "HalvornEngine/RefMap.h"

#include "HalvornEngine/Conversation.h"

namespace Halvorn {

namespace {

template <typename T>
std::optional<T> entry(const std::vector<T>& list, int ref)
{
    // Zero and negative numbers are refused before the cast to an unsigned type. With three
    // entries, 1 to 3 read positions 0 to 2.
    if (ref < 1 || static_cast<size_t>(ref) > list.size())
        return std::nullopt;
    return list[static_cast<size_t>(ref) - 1];
}

template <typename Key>
int registerOnce(std::vector<Key>& list, QHash<Key, int>& refs, const Key& key)
{
    if (const auto found = refs.constFind(key); found != refs.cend())
        return *found;
    list.push_back(key);
    const int ref = static_cast<int>(list.size());
    refs.insert(key, ref);
    return ref;
}

} // namespace

int RefMap::addConversation(const Conversation& conversation)
{
    // Nothing checks for a repeat here, so a conversation added twice gets two numbers. Both lists
    // grow together, which lets one number serve both.
    m_conversations.push_back(conversation.ref);
    m_labels.push_back(conversation.label);
    return static_cast<int>(m_conversations.size());
}

int RefMap::addMessage(qint64 rowID, int conversationRef)
{
    // A known message keeps the conversation it was first added with; conversationRef is then
    // ignored.
    if (const auto found = m_messageRefs.constFind(rowID); found != m_messageRefs.cend())
        return *found;
    m_messages.push_back(rowID);
    m_messageConversation.push_back(conversationRef);
    const int ref = static_cast<int>(m_messages.size());
    m_messageRefs.insert(rowID, ref);
    return ref;
}

int RefMap::addTask(const QUuid& taskID)
{
    return registerOnce(m_tasks, m_taskRefs, taskID);
}

int RefMap::addQuestion(const QUuid& questionID)
{
    return registerOnce(m_questions, m_questionRefs, questionID);
}

QString RefMap::tagForPerson(const QString& personKey)
{
    if (const auto found = m_personTags.constFind(personKey); found != m_personTags.cend())
        return *found;
    m_people.push_back(personKey);
    const QString tag = QStringLiteral("P") + QString::number(m_people.size());
    m_personTags.insert(personKey, tag);
    return tag;
}

std::optional<int> RefMap::conversation(int ref) const
{
    return entry(m_conversations, ref);
}

std::optional<qint64> RefMap::message(int ref) const
{
    return entry(m_messages, ref);
}

std::optional<QString> RefMap::labelForMessage(int ref) const
{
    const auto conversationRef = entry(m_messageConversation, ref);
    if (!conversationRef)
        return std::nullopt;
    return entry(m_labels, *conversationRef);
}

std::optional<QUuid> RefMap::task(int ref) const
{
    return entry(m_tasks, ref);
}

std::optional<int> RefMap::taskRef(const QUuid& taskID) const
{
    if (const auto found = m_taskRefs.constFind(taskID); found != m_taskRefs.cend())
        return *found;
    return std::nullopt;
}

std::optional<QUuid> RefMap::question(int ref) const
{
    return entry(m_questions, ref);
}

std::optional<QString> RefMap::person(const QString& tag) const
{
    // P3 stands for position 2 in m_people, provided three people were added; a bare P or a small
    // p is refused.
    if (tag.size() < 2 || tag.front() != QLatin1Char('P'))
        return std::nullopt;
    const QStringView rest = QStringView(tag).mid(1);
    bool ok = false;
    const qlonglong n = rest.toLongLong(&ok, 10);
    // Writing the number back must give the text exactly: no sign, blank or leading zero slips through.
    if (!ok || QString::number(n) != rest)
        return std::nullopt;
    if (n < 1 || static_cast<size_t>(n) > m_people.size())
        return std::nullopt;
    return m_people[static_cast<size_t>(n) - 1];
}

std::vector<std::pair<QString, QString>> RefMap::tags() const
{
    std::vector<std::pair<QString, QString>> result;
    result.reserve(m_people.size());
    // Numbered as in tagForPerson(), so each tag leads person() to the same key.
    for (size_t i = 0; i < m_people.size(); ++i)
        result.emplace_back(QStringLiteral("P") + QString::number(i + 1), m_people[i]);
    return result;
}

} // namespace Halvorn
