/*
 * Runs ContactStore against real card files in a temporary folder and compares what comes back
 * with what was written. The fixture gives each test a fresh root holding a contacts folder; the
 * tests write cards into it, build a store on that folder and an access file beside it, then check
 * the given names, the error or the access status. The last test checks only paths derived from
 * the environment.
 */
#include "PlatformContacts/ContactStore.h"

#include <TestSupport/AccessAnswer.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Platform {
namespace {

class ContactFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir().mkpath(path("contacts")));
    }

    QString path(const QString& name) const { return m_root.filePath(name); }
    ContactStore store() const { return ContactStore({path("contacts"), path("contacts-access.json")}); }

    void writeCard(const char* fileName, const char* given) const
    {
        QFile file(path(QStringLiteral("contacts/") + QLatin1String(fileName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Card;") + given + ";;;\r\nEND:VCARD\r\n");
    }

    // Collects names through a callback that writes to a local list, so it relies on
    // enumerateContacts making its calls before it returns. `failure` is overwritten on success
    // too, so an earlier error cannot linger.
    static QStringList givenNames(const ContactStore& store, std::optional<StoreError>* failure = nullptr)
    {
        QStringList names;
        const std::optional<StoreError> error =
            store.enumerateContacts([&](const Contact& contact) { names.append(contact.givenName); });
        if (failure)
            *failure = error;
        return names;
    }

    QTemporaryDir m_root;
};

TEST_F(ContactFolder, EnumeratesTheCardFilesInNameOrder)
{
    // Written out of order, so creation order cannot pass for name order. The upper-case .VCF and
    // the .vcard ending must count, the .txt must not.
    writeCard("b.vcf", "Second");
    writeCard("a.VCF", "First");
    writeCard("c.vcard", "Third");
    writeCard("d.txt", "Ignored");
    std::optional<StoreError> failure;
    EXPECT_EQ(givenNames(store(), &failure),
              (QStringList{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")}));
    EXPECT_FALSE(failure.has_value());
}

TEST_F(ContactFolder, ReportsAFileItCouldNotReadAfterTheOthers)
{
    // The unreadable b.vcf sorts between these two, so getting Third shows that the error did not
    // end the enumeration.
    writeCard("a.vcf", "First");
    writeCard("c.vcf", "Third");
    // A kernel setting that nobody may read, not even the superuser.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/sys/vm/drop_caches"), path(QStringLiteral("contacts/b.vcf"))));
    std::optional<StoreError> failure;
    EXPECT_EQ(givenNames(store(), &failure), (QStringList{QStringLiteral("First"), QStringLiteral("Third")}));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->message.contains(QStringLiteral("b.vcf")));
}

TEST_F(ContactFolder, FailsWithoutAFolder)
{
    const ContactStore missing({path("nowhere"), path("contacts-access.json")});
    std::optional<StoreError> failure;
    EXPECT_TRUE(givenNames(missing, &failure).isEmpty());
    EXPECT_TRUE(failure.has_value());
}

std::optional<bool> requestAccess(const ContactStore& store)
{
    return TestSupport::accessAnswer([&](AccessCompletion done) { store.requestAccess(std::move(done)); });
}

TEST_F(ContactFolder, GrantsAccessWhenTheFolderCanBeRead)
{
    const ContactStore contacts = store();
    EXPECT_EQ(contacts.authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_EQ(requestAccess(contacts), true);
    EXPECT_EQ(contacts.authorizationStatus(), AuthorizationStatus::authorized);

    // This store has another folder but the same access file. Its refusal must show through
    // `contacts`, which was authorized a moment ago, so a status remembered inside the store
    // object would fail here.
    EXPECT_EQ(requestAccess(ContactStore({path("nowhere"), path("contacts-access.json")})), false);
    EXPECT_EQ(contacts.authorizationStatus(), AuthorizationStatus::denied);
}

TEST(StandardLocations, FollowTheXdgFoldersAndTheApplicationsName)
{
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // Must precede standard(), whose paths are expected to start with these folders.
    qputenv("XDG_DATA_HOME", "/tmp/contacts-data");
    qputenv("XDG_CONFIG_HOME", "/tmp/contacts-config");
    const auto standard = ContactStore::Configuration::standard(ApplicationFolders(QStringLiteral("Planner")));
    EXPECT_EQ(standard.folder, QStringLiteral("/tmp/contacts-data/Planner/contacts"));
    EXPECT_EQ(standard.authorizationFile, QStringLiteral("/tmp/contacts-config/Planner/contacts-access.json"));
    qputenv("XDG_DATA_HOME", data);
    qputenv("XDG_CONFIG_HOME", config);
}

} // namespace
} // namespace Platform
