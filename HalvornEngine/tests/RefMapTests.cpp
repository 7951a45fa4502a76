/*
 * Checks the map that hands out small numbers and tags in place of real ids and resolves them
 * again. Tasks, questions, conversations and messages are each numbered from 1 in order of
 * registration, and people get tags from P1 on. Whatever was not registered resolves to an empty
 * optional.
 */
#include <HalvornEngine/Conversation.h>
#include <HalvornEngine/RefMap.h>

#include "EngineTesting.h"

#include <gtest/gtest.h>

namespace {

using Halvorn::RefMap;

Halvorn::Conversation conversation(int ref, const QString& label)
{
    Halvorn::Conversation c;
    c.ref = ref;
    c.label = label;
    return c;
}

TEST(RefMap, ANewMapResolvesNothing)
{
    const RefMap map;
    // Covers the values around the start of the numbering: 0 and negative refs are never valid,
    // and 1 and 2 are not valid yet.
    for (int ref : {-1, 0, 1, 2}) {
        EXPECT_FALSE(map.conversation(ref));
        EXPECT_FALSE(map.message(ref));
        EXPECT_FALSE(map.labelForMessage(ref));
        EXPECT_FALSE(map.task(ref));
        EXPECT_FALSE(map.question(ref));
    }
    EXPECT_FALSE(map.taskRef(QUuid::createUuid()));
    EXPECT_FALSE(map.person(QStringLiteral("P1")));
    EXPECT_TRUE(map.tags().empty());
}

TEST(RefMap, TasksAndQuestionsCountApartAndRegisterOnce)
{
    RefMap map;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    EXPECT_EQ(map.addTask(a), 1);
    EXPECT_EQ(map.addTask(b), 2);
    EXPECT_EQ(map.addTask(a), 1);
    EXPECT_EQ(map.task(2), b);
    EXPECT_EQ(map.task(1), a);
    EXPECT_FALSE(map.task(0));
    EXPECT_FALSE(map.task(3));
    EXPECT_EQ(map.taskRef(b), 2);
    EXPECT_EQ(map.tasks(), (std::vector<QUuid>{a, b}));

    // Ref 1 of the questions has nothing to do with task ref 1.
    EXPECT_EQ(map.addQuestion(b), 1);
    EXPECT_EQ(map.addQuestion(a), 2);
    EXPECT_EQ(map.addQuestion(b), 1);
    EXPECT_EQ(map.question(1), b);
    EXPECT_FALSE(map.question(3));
    // Asking for a ref does not register.
    const QUuid c = QUuid::createUuid();
    EXPECT_FALSE(map.taskRef(c));
    EXPECT_EQ(map.tasks().size(), 2u);
}

TEST(RefMap, ConversationsMessagesAndTheirLabels)
{
    RefMap map;
    // 7 and 3 are the conversations' own refs. The map answers with its own numbers, 1 and 2, and
    // conversation() leads back to the originals.
    EXPECT_EQ(map.addConversation(conversation(7, QStringLiteral("Anna"))), 1);
    EXPECT_EQ(map.addConversation(conversation(3, QStringLiteral("Email"))), 2);
    // Not looked up: the same conversation again gets another ref.
    EXPECT_EQ(map.addConversation(conversation(7, QStringLiteral("Anna"))), 3);
    EXPECT_EQ(map.conversation(1), 7);
    EXPECT_EQ(map.conversation(2), 3);
    EXPECT_FALSE(map.conversation(4));

    // The second argument is the ref the map gave the conversation, not the conversation's own: 2
    // stands for "Email" here.
    EXPECT_EQ(map.addMessage(501, 2), 1);
    EXPECT_EQ(map.addMessage(502, 2), 2);
    EXPECT_EQ(map.addMessage(503, 1), 3);
    // A row id registered again keeps its first ref and its first conversation.
    EXPECT_EQ(map.addMessage(501, 1), 1);
    EXPECT_EQ(map.message(3), 503);
    EXPECT_FALSE(map.message(4));
    // Resolved in two steps: message 3 belongs to conversation 1, whose label is "Anna".
    EXPECT_EQ(map.labelForMessage(3), QStringLiteral("Anna"));
    EXPECT_EQ(map.labelForMessage(1), QStringLiteral("Email"));
    EXPECT_FALSE(map.labelForMessage(4));
    EXPECT_FALSE(map.labelForMessage(0));
    // One entry for each message in ref order. The first is still 2, although 501 was registered
    // again with conversation 1.
    EXPECT_EQ(map.messageConversation(), (std::vector<int>{2, 2, 1}));

    // A message registered with a conversation ref the map never gave has no label.
    EXPECT_EQ(map.addMessage(600, 9), 4);
    EXPECT_FALSE(map.labelForMessage(4));
}

TEST(RefMap, PeopleGetTagsInOrder)
{
    RefMap map;
    EXPECT_EQ(map.tagForPerson(QStringLiteral("phone:555")), QStringLiteral("P1"));
    EXPECT_EQ(map.tagForPerson(QStringLiteral("unknown:mail:mail:x")), QStringLiteral("P2"));
    EXPECT_EQ(map.tagForPerson(QStringLiteral("phone:555")), QStringLiteral("P1"));
    // Goes up to ten so that a tag with two digits is covered, both when looking it up and in the
    // order of tags(): P10 comes last, not right after P1 as it would when sorted as text.
    for (int i = 3; i <= 10; ++i)
        map.tagForPerson(QStringLiteral("email:%1@x").arg(i));
    const auto tags = map.tags();
    ASSERT_EQ(tags.size(), 10u);
    EXPECT_EQ(tags[0], std::make_pair(QStringLiteral("P1"), QStringLiteral("phone:555")));
    EXPECT_EQ(tags[9], std::make_pair(QStringLiteral("P10"), QStringLiteral("email:10@x")));
    EXPECT_EQ(map.person(QStringLiteral("P10")), QStringLiteral("email:10@x"));
}

struct TagCase {
    const char* tag;
    const char* key; // nullptr: no person
};

class RefMapTags : public testing::TestWithParam<TagCase> {};

TEST_P(RefMapTags, OnlyTheExactFormNamesAPerson)
{
    RefMap map;
    // Two people are enough to catch a lenient parser: "P02", "P+2", "P 2" and "P2 " would all
    // lead to k2 if only the number counted.
    map.tagForPerson(QStringLiteral("k1"));
    map.tagForPerson(QStringLiteral("k2"));
    const auto person = map.person(QString::fromUtf8(GetParam().tag));
    if (GetParam().key)
        EXPECT_EQ(person, QString::fromUtf8(GetParam().key));
    else
        EXPECT_FALSE(person);
}

// Besides near misses in form, the list has well-formed tags that nobody holds, P3 and P0, and a
// number too large for an integer, which must give no person and not wrap round to a valid one.
INSTANTIATE_TEST_SUITE_P(Tags, RefMapTags,
                         testing::Values(TagCase{"P1", "k1"}, TagCase{"P2", "k2"}, TagCase{"P3", nullptr},
                                         TagCase{"P0", nullptr}, TagCase{"p1", nullptr}, TagCase{"P02", nullptr},
                                         TagCase{"P", nullptr}, TagCase{"", nullptr}, TagCase{"P+2", nullptr},
                                         TagCase{"P 2", nullptr}, TagCase{"P2 ", nullptr},
                                         TagCase{"P-1", nullptr}, TagCase{"Pab", nullptr},
                                         TagCase{"P99999999999999999999", nullptr}, TagCase{"Q1", nullptr}));

} // namespace
