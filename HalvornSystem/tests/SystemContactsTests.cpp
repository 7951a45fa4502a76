#include "HalvornSystem/HandleKey.h"
#include "HalvornSystem/SystemContacts.h"

#include "TestSupport/Oracle.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Halvorn {
namespace {

using Platform::AuthorizationStatus;

const QString addressBook = QStringLiteral(HALVORN_TEST_DATA_DIR "/contacts");

class AddressBook : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    Platform::ContactStore store(const QString& folder, AuthorizationStatus status) const
    {
        const QString access = m_root.filePath(QStringLiteral("contacts-access.json"));
        EXPECT_FALSE(Platform::AuthorizationStore(access).setStatus(status).has_value());
        return Platform::ContactStore({folder, access});
    }

    QTemporaryDir m_root;
};

// The cards of the file as another vCard reader sees them; given and family name fall back to the
// formatted name as the store does, and tel: URIs of version 4.0 lose their scheme.
const char* const vobjectCards = R"(
import json, sys, vobject
def number(text):
    text = text.strip()
    return text[4:].split(';')[0] if text.lower().startswith('tel:') else text
cards = []
for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):
    n = card.contents.get('n')
    parts = [n[0].value.given.strip(), n[0].value.family.strip()] if n else []
    if not any(parts) and card.contents.get('fn'):
        parts = [card.fn.value.strip()]
    cards.append({'name': ' '.join(p for p in parts if p),
                  'handles': [number(t.value) for t in card.contents.get('tel', [])]
                             + [e.value for e in card.contents.get('email', [])]})
print(json.dumps(cards))
)";

TEST_F(AddressBook, NamesEveryHandleAsAnotherReaderReadsTheCards)
{
    const TestSupport::ProcessResult cards =
        TestSupport::python(QString::fromLatin1(vobjectCards), {addressBook + QStringLiteral("/people.vcf")});
    ASSERT_EQ(cards.exitCode, 0) << cards.err.toStdString();
    QHash<QString, QString> expected;
    for (const QJsonValue& card : QJsonDocument::fromJson(cards.out).array()) {
        const QString name = card[QLatin1String("name")].toString();
        for (const QJsonValue& handle : card[QLatin1String("handles")].toArray()) {
            const QString key = handleKey(handle.toString());
            if (!name.isEmpty() && isPersonKey(key))
                expected.insert(key, name);
        }
    }
    ASSERT_EQ(expected.size(), 5);

    const SystemContacts contacts(store(addressBook, AuthorizationStatus::authorized));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(contacts.name(it.key()), std::optional<QString>(it.value())) << it.key().toStdString();
}

TEST_F(AddressBook, FollowsTheRulesForNamesAndSharedHandles)
{
    const SystemContacts contacts(store(addressBook, AuthorizationStatus::authorized));
    EXPECT_EQ(contacts.name(QStringLiteral("email:anna.berg@example.se")), QStringLiteral("Anna Berg"));
    // Only a family name.
    EXPECT_EQ(contacts.name(QStringLiteral("phone:085550123")), QStringLiteral("Berg"));
    // The later card takes a number both cards share.
    EXPECT_EQ(contacts.name(QStringLiteral("phone:701112233")), QString::fromUtf8("Björn Åström"));
    // An address without "@" is keyed by its digits.
    EXPECT_EQ(contacts.name(QStringLiteral("phone:112")), QString::fromUtf8("Björn Åström"));
    EXPECT_EQ(contacts.name(QStringLiteral("phone:550100100")), QStringLiteral("Front Desk"));
    // A card without any name is not stored, whatever handles it has.
    EXPECT_FALSE(contacts.name(QStringLiteral("email:ghost@example.org")));
    EXPECT_FALSE(contacts.name(QStringLiteral("phone:685550199")));
    // A number without digits gives no key to store under.
    EXPECT_FALSE(contacts.name(QStringLiteral("phone:")));
    // Lookups take keys, not raw handles.
    EXPECT_FALSE(contacts.name(QStringLiteral("Anna.Berg@Example.se")));
    EXPECT_FALSE(contacts.name(QStringLiteral("+46 70 111 22 33")));
}

TEST_F(AddressBook, KnowsNobodyWithoutAccess)
{
    for (const AuthorizationStatus status :
         {AuthorizationStatus::notDetermined, AuthorizationStatus::restricted, AuthorizationStatus::denied}) {
        const SystemContacts contacts(store(addressBook, status));
        EXPECT_FALSE(contacts.name(QStringLiteral("email:anna.berg@example.se"))) << static_cast<int>(status);
    }
}

TEST_F(AddressBook, KeepsTheNamesReadBeforeAFailure)
{
    const QString folder = m_root.filePath(QStringLiteral("contacts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(addressBook + QStringLiteral("/people.vcf"), folder + QStringLiteral("/a.vcf")));
    // A kernel setting that nobody may read, not even the superuser.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/sys/vm/drop_caches"), folder + QStringLiteral("/b.vcf")));
    const SystemContacts contacts(store(folder, AuthorizationStatus::authorized));
    EXPECT_EQ(contacts.name(QStringLiteral("email:anna.berg@example.se")), QStringLiteral("Anna Berg"));

    const SystemContacts noFolder(store(m_root.filePath(QStringLiteral("missing")), AuthorizationStatus::authorized));
    EXPECT_FALSE(noFolder.name(QStringLiteral("email:anna.berg@example.se")));
}

} // namespace
} // namespace Halvorn
