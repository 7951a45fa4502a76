/*
 * Builds a complete demo setup: a new folder holding a chat database and a mail tree, with fake
 * job client, contacts and calendar beside them. Message and mail times are offsets back from the
 * `now` passed in, while the events are clock times on that day. Phone numbers link the chats to
 * the contacts, so the two lists must agree. The readers are given paths inside the folder, which
 * is why both builders write before the result is put together. The result also owns what keeps
 * the folder and the chat fixture alive.
 */
#include "HalvornMacUI/model/DemoEnvironment.h"

#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DemoData.h>
#include <HalvornReaders/MailLocator.h>

#include <QDir>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace Halvorn {

namespace {

// In seconds, as addingSeconds takes them: -0.5 * demoHour is 1800 seconds back.
constexpr double demoHour = 3600;

QString demoAddress(QStringView name, const QString& local)
{
    return name.toString() + QStringLiteral(" <") + local + QStringLiteral("@example.com>");
}

Usage demoUsage()
{
    // Only the model is set; the other fields keep their defaults.
    Usage usage;
    usage.model = QStringLiteral("demo");
    return usage;
}

// A clock time on `now`'s day; the wall-time rules take the next existing time in a gap and the first
// of two in an overlap. `now` itself when the calendar cannot form it.
Platform::Date demoWallTime(Platform::Date now, const QTimeZone& zone, int hour, int minute)
{
    // The day depends on `zone`: 23:30 UTC is already the next date in Tokyo.
    const std::optional<QDate> day = CalendarDay::dayOf(now, zone);
    if (!day)
        return now;
    return CalendarDay::wallTime(*day, hour, minute, zone).value_or(now);
}

} // namespace

DemoEnvironment DemoEnvironment::build(Platform::Date now)
{
    return build(now, CalendarDay::userTimeZone());
}

DemoEnvironment::FolderRemoval::~FolderRemoval()
{
    // The result of the removal is not looked at: a destructor has nobody to report it to, and
    // files that cannot be deleted stay behind.
    if (armed)
        QDir(path).removeRecursively();
}

DemoEnvironment DemoEnvironment::build(Platform::Date now, const QTimeZone& zone, const QString& temporaryFolder)
{
    using namespace DemoData::Cast;
    // An empty argument means the system's temporary folder.
    const QString temp = temporaryFolder.isEmpty() ? QDir::tempPath() : temporaryFolder;
    // A fresh UUID gives each build a folder of its own, so that two demos at once never write to
    // or remove each other's files.
    const QString home =
        QDir(temp).filePath(folderPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Missing parents are made too. This comes before the builders, which write into the folder.
    std::filesystem::create_directories(std::filesystem::path(home.toStdString())); // throws on failure

    ChatDBBuilder chats;
    // The returned ids tie the messages below to their chats. The phone numbers are also the keys
    // of the contacts further down: change one in both places.
    const qint64 contractChat = chats.addChat(QStringLiteral("iMessage;-;+15550102"), std::nullopt, {QStringLiteral("+15550102")});
    const qint64 quoteChat = chats.addChat(QStringLiteral("iMessage;-;+15550101"), std::nullopt, {QStringLiteral("+15550101")});
    const qint64 reviewChat = chats.addChat(QStringLiteral("iMessage;-;+15550103"), std::nullopt, {QStringLiteral("+15550103")});
    const qint64 familyChat = chats.addChat(QStringLiteral("iMessage;+;chat-demo-family"), QStringLiteral("Family"),
                                            {QStringLiteral("+15550104")});
    const QString service = QStringLiteral("iMessage");
    chats.addMessage(contractChat, {}, QStringLiteral("+15550102"),
                     QStringLiteral("Could you get me the signed contract by tomorrow evening?"), std::nullopt, false, service,
                     now.addingSeconds(-26 * demoHour), 0, 0);
    // An hour after the message before it in the same chat: 26 and 25 hours back.
    chats.addMessage(contractChat, {}, QStringLiteral("+15550102"), contractQuote.toString(), std::nullopt, true, service,
                     now.addingSeconds(-25 * demoHour), 0, 0);
    chats.addMessage(quoteChat, {}, QStringLiteral("+15550101"),
                     QStringLiteral("Can you send the revised quote before the board meets?"), std::nullopt, false, service,
                     now.addingSeconds(-20 * demoHour), 0, 0);
    // Offsets take no account of the day: with `now` at 00:10 this message dates from 23:40 the
    // evening before.
    chats.addMessage(reviewChat, {}, QStringLiteral("+15550103"),
                     QStringLiteral("Any chance we can move the review to the next morning?"), std::nullopt, false, service,
                     now.addingSeconds(-0.5 * demoHour), 0, 0);
    chats.addMessage(familyChat, {}, QStringLiteral("+15550104"), QStringLiteral("We are out of milk."), std::nullopt, false,
                     service, now.addingSeconds(-3 * demoHour), 0, 0);
    std::shared_ptr<ChatDBFixture> fixture = chats.write(home, 0);

    MailTreeBuilder mailTree(10);
    const qint64 inbox = mailTree.addMailbox(QStringLiteral("imap://demo@imap.example.com/INBOX"));
    const QString photos = QStringLiteral("Following up again: still hoping for those site photos you mentioned.");
    // The whole file starts with the same sentence as the text passed before it and adds the
    // sign-off; keep the two in step.
    mailTree.addMessage(1, inbox, demoAddress(photosContact, QStringLiteral("felix.brandt")), QStringLiteral("Site photos"),
                        now.addingSeconds(-24 * demoHour), photos, std::nullopt, std::nullopt,
                        MailFile::whole(photos + QStringLiteral(" Thanks, ") + photosContactFirstName.toString()));
    mailTree.addMessage(2, inbox, demoAddress(supplier, QStringLiteral("billing.harborlane")), QStringLiteral("Invoice 2041"),
                        now.addingSeconds(-25 * demoHour), invoiceQuote.toString(), std::nullopt, std::nullopt,
                        MailFile::whole(invoiceQuote.toString()));
    mailTree.addMessage(3, inbox, demoAddress(workshopColleague, QStringLiteral("jordan.pike")), QStringLiteral("Workshop agenda"),
                        now.addingSeconds(-30 * demoHour), agendaQuote.toString(), std::nullopt, std::nullopt,
                        MailFile::whole(agendaQuote.toString() + QStringLiteral(" Thanks, ") +
                                        workshopColleagueFirstName.toString()));
    // Goes to the same folder as the chats, from which MailLocator works out both mail paths
    // below.
    mailTree.write(home);

    auto client = std::make_shared<FakeJobClient>();
    client->enqueueMe(MeResponse{QStringLiteral("demo")});
    // Each round queues one triage and one plan reply, empty but for their usage, so the replies
    // add nothing to the demo's own data.
    for (int round = 0; round < triageAndPlanRounds; ++round) {
        TriageResponse triage;
        triage.usage = demoUsage();
        client->enqueueTriage(triage);
        PlanResponse plan;
        plan.usage = demoUsage();
        client->enqueuePlan(plan);
    }

    // `client` alone would be the job client declared above, which hides the cast's name; hence
    // the full qualification.
    auto contacts = std::make_shared<FakeContacts>(QList<std::pair<QString, QString>>{
        {QStringLiteral("+15550101"), clientContact.toString()},
        {QStringLiteral("+15550102"), DemoData::Cast::client.toString()},
        {QStringLiteral("+15550103"), reviewColleague.toString()},
        {QStringLiteral("+15550104"), familyMemberFirstName.toString()},
    });

    // All three events belong to "demo-work", an id that must match the calendar list below;
    // "demo-home" has none.
    QList<FakeEvent> events;
    const std::pair<std::pair<int, int>, std::pair<int, int>> times[] = {
        {{9, 0}, {10, 0}}, {{12, 30}, {13, 30}}, {{15, 0}, {16, 30}}};
    for (const auto& [start, end] : times) {
        const Platform::Date from = demoWallTime(now, zone, start.first, start.second);
        const Platform::Date to = demoWallTime(now, zone, end.first, end.second);
        // If only the end fell back to `now`, it could lie before the start: 9:00 to 8:00 becomes
        // an empty interval at 9:00 instead.
        events.append(FakeEvent{QStringLiteral("demo-work"), Platform::DateInterval{from, std::max(from, to)}, false, false});
    }
    auto calendar = std::make_shared<FakeCalendar>(
        QList<CalendarInfo>{CalendarInfo{QStringLiteral("demo-home"), QStringLiteral("Home")},
                            CalendarInfo{QStringLiteral("demo-work"), QStringLiteral("Work")}},
        events);

    // Made in place: a copy of an armed removal would remove the folder as the copy ends.
    auto removal = std::make_shared<FolderRemoval>();
    removal->path = home;
    // Initializers run in order, so fixture->path() is read before `fixture` is moved into `keep`.
    // Members are destroyed in reverse, so the removal, being first, lets go after the readers and
    // the fixture.
    return DemoEnvironment{.removesFolder = std::move(removal),
                           .messages = MessagesReader{fixture->path()},
                           .mail = MailReader{MailLocator::envelopeIndexPath(home), MailLocator::mailFolder(home)},
                           .client = std::move(client),
                           .contacts = std::move(contacts),
                           .calendar = std::move(calendar),
                           .keep = std::move(fixture),
                           .home = home};
}

} // namespace Halvorn
