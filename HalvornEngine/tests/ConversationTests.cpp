/*
 * Exercises how stored records become conversations: grouping by source and conversation ID,
 * adding clipped earlier context, choosing a label and reading a person's key out of a chat GUID.
 * The fixture tests write items to a real store in a temporary directory, read the pending ones
 * back and pass them on, while the same store supplies the earlier context. The clipping, label
 * and key tests need no store and call their functions on hand-built values.
 */
#include <HalvornEngine/Conversation.h>

#include <HalvornFixtures/FakeContacts.h>
#include <HalvornLocalStore/DBError.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/Caps.h>
#include <TestSupport/Oracle.h>

#include "EngineTesting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace Halvorn;
using Platform::Date;

// With one participant the chat counts as one-to-one, so its label depends on the contacts; tests
// that need a group, another source or no sender change the returned item.
StoredItem chatItem(const QString& extID, double at, const QString& convID, const QString& text = "hi")
{
    StoredItem item;
    item.extID = extID;
    item.convID = convID;
    item.participants = 1;
    item.senderKey = QStringLiteral("phone:111");
    item.at = Date(at);
    item.text = text;
    return item;
}

class ConversationsTest : public testing::Test {
protected:
    QString path() const { return m_dir.filePath("local.sqlite"); }
    LocalStore& store() { return m_store; }

    // Stores the items and gives back the records of those named, in the order named.
    std::vector<StoredRecord> stored(const std::vector<StoredItem>& items, const QStringList& wanted)
    {
        m_store.insertItems(items, Date(1));
        std::vector<StoredRecord> all = m_store.pendingForTriage(1000, std::nullopt);
        std::vector<StoredRecord> result;
        // The outer loop runs over the wanted names, so a test can hand over records in an order
        // the store would not give. A name that is not pending is left out without an error.
        for (const QString& extID : wanted)
            for (const StoredRecord& record : all)
                if (record.item.extID == extID)
                    result.push_back(record);
        return result;
    }

    // Must stay declared before the store: the store's file lies in this directory, and members
    // are destroyed in reverse order, so the store goes first.
    QTemporaryDir m_dir;
    LocalStore m_store{m_dir.filePath("local.sqlite")};
};

std::vector<QString> extIDs(const std::vector<StoredRecord>& records)
{
    std::vector<QString> ids;
    for (const StoredRecord& record : records)
        ids.push_back(record.item.extID);
    return ids;
}

TEST_F(ConversationsTest, GroupsInOrderOfFirstRecordAndSortsByTimeThenRowID)
{
    // b2 is stored before b1 but shares its time, so by row id it comes first.
    const auto records = stored({chatItem("a1", 100, "A"), chatItem("b2", 200, "B"), chatItem("b1", 200, "B"),
                                 chatItem("a2", 300, "A")},
                                {"a1", "b1", "a2", "b2"});
    // The records arrive as a1, b1, a2, b2, so A gets ref 1 and B ref 2. Within B the input order
    // is b1, b2, and the expected b2, b1 shows that the records are sorted again.
    const auto conversations = buildConversations(records, store(), 10, nullptr);
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0].ref, 1);
    EXPECT_EQ(conversations[0].convID, "A");
    EXPECT_EQ(extIDs(conversations[0].newRecords), (std::vector<QString>{"a1", "a2"}));
    EXPECT_EQ(conversations[1].ref, 2);
    EXPECT_EQ(extIDs(conversations[1].newRecords), (std::vector<QString>{"b2", "b1"}));
    // The limit of 10 leaves room for context, but all four records are new ones, and these must
    // not turn up again as earlier messages.
    EXPECT_TRUE(conversations[0].earlier.empty());
    EXPECT_EQ(conversations[0].label, "Chat");
}

TEST_F(ConversationsTest, SameConversationIDOfTwoSourcesStaysApart)
{
    // Both items share the ID "X" and the time 100, so the source is all that can keep them apart.
    StoredItem mail = chatItem("m1", 100, "X");
    mail.source = SourceKind::mail;
    const auto records = stored({chatItem("c1", 100, "X"), mail}, {"c1", "m1"});
    const auto conversations = buildConversations(records, store(), 0, nullptr);
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[1].source, SourceKind::mail);
    EXPECT_EQ(conversations[1].label, "Email");
}

TEST_F(ConversationsTest, EarlierContextIsClippedAfterTheLabelIsChosen)
{
    std::vector<StoredItem> items;
    // The oldest earlier message is the only one with a known sender; clipping drops it later.
    StoredItem oldest = chatItem("e0", 10, "A", QString(300, 'x'));
    oldest.senderKey = QStringLiteral("phone:222");
    items.push_back(oldest);
    for (int i = 1; i <= 10; ++i) {
        StoredItem item = chatItem(QStringLiteral("e%1").arg(i), 10 + i, "A", QString(300, 'y'));
        item.senderKey.reset();
        item.participants = 4; // earlier records never make a group
        items.push_back(item);
    }
    StoredItem fresh = chatItem("n1", 100, "A");
    // Without a sender the new message cannot supply the name, so "Bea" has to come from the
    // earlier ones.
    fresh.senderKey.reset();
    fresh.fromMe = true;
    items.push_back(fresh);
    store().insertItems(items, Date(1));
    // Row ids count up from 1 in the fresh store, so 1 to 11 are e0 to e10. An outcome takes them
    // out of the pending records and makes them context; n1, with id 12, stays pending.
    store().setOutcome({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, TriageOutcome::applied);
    const auto records = stored({}, {"n1"});

    const FakeContacts contacts(QList<std::pair<QString, QString>>{{"222", "Bea"}});
    // A limit of 20 is above the eleven earlier messages, so it is the character total that
    // shortens the context here, not the limit.
    const auto conversations = buildConversations(records, store(), 20, &contacts);
    ASSERT_EQ(conversations.size(), 1u);
    // The name belongs to e0, which is missing from the clipped context below, so the label must
    // have been chosen before clipping.
    EXPECT_EQ(conversations[0].label, "Bea");
    EXPECT_FALSE(conversations[0].isGroup);
    // Eleven of 300 make 3300: the oldest goes, leaving exactly 3000.
    ASSERT_EQ(conversations[0].earlier.size(), 10u);
    EXPECT_EQ(conversations[0].earlier.front().item.extID, "e1");
    int total = 0;
    for (const StoredRecord& record : conversations[0].earlier)
        total += Caps::characterCount(record.item.text);
    EXPECT_EQ(total, 3000);

    // The limit counts messages.
    EXPECT_EQ(buildConversations(records, store(), 3, &contacts)[0].earlier.size(), 3u);
}

TEST_F(ConversationsTest, LimitBelowOneAsksTheStoreNothingAndAFailingStoreGivesNothing)
{
    const auto records = stored({chatItem("a1", 100, "A")}, {"a1"});
    // With the table gone every query fails, so only a build that asks nothing can succeed.
    const auto dropped = TestSupport::sqlite(path(), "ALTER TABLE items RENAME TO gone;");
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err.constData();
    EXPECT_EQ(buildConversations(records, store(), 0, nullptr).size(), 1u);
    EXPECT_EQ(buildConversations(records, store(), -5, nullptr).size(), 1u);
    EXPECT_THROW(buildConversations(records, store(), 1, nullptr), DBError);
    // The limit of 1 would allow a query, but without records there is no conversation to ask for,
    // so even the broken store does not throw.
    EXPECT_TRUE(buildConversations({}, store(), 1, nullptr).empty());
}

TEST(ClipEarlier, TrimsThenCutsEachTextThenDropsTheOldest)
{
    std::vector<StoredRecord> records;
    // Trimming has to come first: cutting to 300 before it would keep the four spaces and leave
    // 296 letters.
    records.push_back({1, StoredItem{.text = QString(4, ' ') + QString(500, 'a')}});
    records.push_back({2, StoredItem{.text = QStringLiteral(" short\n")}});
    const auto clipped = clipEarlier(records);
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_EQ(clipped[0].item.text, QString(300, 'a'));
    EXPECT_EQ(clipped[1].item.text, "short");
    EXPECT_TRUE(clipEarlier({}).empty());
}

// One row of the label table: the newest item's fields, the senders of the records and the label
// they must lead to. PrintTo makes a failure show the row's name instead of its raw bytes.
struct LabelCase {
    const char* name;
    SourceKind source;
    const char* convLabel;
    qint64 participants;
    const char* convID;
    std::vector<std::optional<QString>> senders; // of the records, oldest first
    bool withContacts;
    const char* expected;
    friend void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }
};

class ConversationLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(ConversationLabels, FirstRuleThatGivesATextWins)
{
    const LabelCase& c = GetParam();
    // "Nobody" is in the book under an empty name, which counts as no name.
    const FakeContacts contacts({{"ann@example.org", "Ann"}, {"+49 30 555", "Bert"}, {"nobody@example.org", ""}});
    std::vector<StoredRecord> records;
    // Row ids count up from 1 in the order of the senders, so the last sender listed is the
    // newest.
    for (const auto& sender : c.senders)
        records.push_back({static_cast<qint64>(records.size()) + 1, StoredItem{.senderKey = sender}});
    StoredItem newest;
    newest.source = c.source;
    newest.convLabel = QString::fromUtf8(c.convLabel);
    newest.participants = c.participants;
    newest.convID = QString::fromUtf8(c.convID);
    EXPECT_EQ(conversationLabel(newest, records, c.withContacts ? &contacts : nullptr), QString::fromUtf8(c.expected));
}

// Sender keys carry their kind as a prefix, and a phone key holds digits alone, so "phone:4930555"
// has to find the book's "+49 30 555".
const std::optional<QString> ann = QStringLiteral("email:ann@example.org");
const std::optional<QString> bert = QStringLiteral("phone:4930555");
const std::optional<QString> nobody = QStringLiteral("email:nobody@example.org");
const std::optional<QString> stranger = QStringLiteral("phone:999");

// The rows show the order of the rules. A label that is not blank wins after trimming; then mail
// gives "Email" and two or more participants give "Group chat", even with a known sender. Next
// comes the newest sender with a name: in "NewestKnownSender" the stranger is passed over for
// Bert, before Ann is reached. Then the handle in the GUID is looked up, and "Chat" is what
// remains.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConversationLabels,
    testing::Values(
        LabelCase{"NamedGroupTrimmed", SourceKind::messages, "  Family \n", 3, "g", {ann}, true, "Family"},
        LabelCase{"MailSubject", SourceKind::mail, "Invoice", 1, "mail:1", {ann}, true, "Invoice"},
        LabelCase{"MailBlankSubject", SourceKind::mail, " \t", 1, "mail:1", {ann}, true, "Email"},
        LabelCase{"UnnamedGroup", SourceKind::messages, "", 2, "iMessage;+;chat9", {ann}, true, "Group chat"},
        LabelCase{"NewestKnownSender", SourceKind::messages, "", 1, "x", {ann, bert, stranger}, true, "Bert"},
        LabelCase{"EmptyNameSkipped", SourceKind::messages, "", 1, "x", {ann, nobody}, true, "Ann"},
        LabelCase{"HandleInTheChatGUID", SourceKind::messages, "", 1, "iMessage;-;ann@example.org",
                  {std::nullopt}, true, "Ann"},
        LabelCase{"HandleWithEmptyName", SourceKind::messages, "", 1, "iMessage;-;nobody@example.org", {}, true,
                  "Chat"},
        LabelCase{"UnknownEverywhere", SourceKind::messages, "", 1, "iMessage;-;+1 999", {stranger}, true, "Chat"},
        LabelCase{"NoContactsLookup", SourceKind::messages, "", 1, "iMessage;-;ann@example.org", {ann}, false,
                  "Chat"},
        LabelCase{"ThreePartGUID", SourceKind::messages, "", 1, "a;-;ann@example.org;-;b", {}, true, "Chat"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty key means that the ID names no single person.
struct HandleCase {
    const char* convID;
    std::optional<QString> key;
};

class ChatHandleKeys : public testing::TestWithParam<HandleCase> {};

TEST_P(ChatHandleKeys, OnlyOneToOneGUIDsNameAPerson)
{
    EXPECT_EQ(chatHandleKey(QString::fromUtf8(GetParam().convID)), GetParam().key);
}

// Email handles are lowercased. Phone handles keep their last nine digits: "+49 (151) 234-56789"
// has the digits 4915123456789, which end in 123456789. No key comes from an empty handle, a
// group's "+" part, a second ";-;" or a handle that is neither an address nor a number.
INSTANTIATE_TEST_SUITE_P(
    GUIDs, ChatHandleKeys,
    testing::Values(HandleCase{"iMessage;-;Ann@Example.org", QStringLiteral("email:ann@example.org")},
                    HandleCase{"SMS;-;+49 (151) 234-56789", QStringLiteral("phone:123456789")},
                    HandleCase{"iMessage;-;", std::nullopt}, HandleCase{"iMessage;+;chat1", std::nullopt},
                    HandleCase{"a;-;b;-;c", std::nullopt}, HandleCase{"SMS;-;ShortCode", std::nullopt},
                    HandleCase{"", std::nullopt}));

} // namespace
