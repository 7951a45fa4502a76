#pragma once

#include <HalvornReaders/MailReader.h>
#include <HalvornReaders/MessagesReader.h>
#include <PlatformFoundation/Date.h>

#include <QString>
#include <QTimeZone>

#include <memory>

namespace Halvorn {

class ChatDBFixture;
class FakeCalendar;
class FakeContacts;
class FakeJobClient;

// The small fictional world demo mode runs against: a Messages database and a Mail tree written into
// a fresh "HalvornDemo-<UUID>" folder of the temporary folder, canned backend answers, contact names
// and three busy events today. Every time is relative to `now`, so the demo shows the same picture
// whenever it starts. Its people are those of the demo store's sample, so tasks and the conversations
// behind them agree.
struct DemoEnvironment {
    // Removes `home` when the last copy of the world ends, with the demo: its files are the demo's
    // alone. First, so that it goes last, after the chat database's writer has closed. One a killed
    // demo leaves is removed by a later start once it is a day old.
    struct FolderRemoval {
        QString path;
        bool armed = true;
        FolderRemoval() = default;
        FolderRemoval(const FolderRemoval&) = delete;
        FolderRemoval& operator=(const FolderRemoval&) = delete;
        ~FolderRemoval();
    };
    std::shared_ptr<FolderRemoval> removesFolder;
    MessagesReader messages;
    MailReader mail;
    std::shared_ptr<FakeJobClient> client;
    std::shared_ptr<FakeContacts> contacts;
    std::shared_ptr<FakeCalendar> calendar;
    // Holds the chat database's writer open for the life of the process; nothing reads through it.
    std::shared_ptr<ChatDBFixture> keep;
    // The folder playing the user's home for the Mail tree and holding chat.db.
    QString home;

    static constexpr int triageAndPlanRounds = 200;

    // For a tool that writes the sample files for another program to read: the folder outlives the world.
    void keepFolder() const
    {
        if (removesFolder)
            removesFolder->armed = false;
    }

    // Throws the file system's (std::filesystem::filesystem_error) or the SQLite layer's error
    // (DBError) when the folder or a database cannot be written; a partly built folder stays.
    // `temporaryFolder` defaults to the system's; the zone places the calendar's clock times.
    static DemoEnvironment build(Platform::Date now, const QTimeZone& zone, const QString& temporaryFolder = {});
    static DemoEnvironment build(Platform::Date now);

    // The folder name prefix; a UUID string follows it.
    static QString folderPrefix() { return QStringLiteral("HalvornDemo-"); }
};

} // namespace Halvorn
