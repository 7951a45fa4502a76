/*
 * Gives triage tests a fixture with everything a runner needs, plus short builders for its input
 * and for backend answers. A test usually stores messages with message(), queues results on
 * m_client, calls run(), and then checks outcomes(), local() or the objects in context(). Results
 * must be queued before the run, because the fake client fails with unavailable when its queue is
 * empty.
 */
#pragma once

#include <HalvornEngine/TriageRunner.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A local store on disk, an in-memory object store, a fake backend and a fixed clock for the triage
// runner and applier tests.
namespace TriageTesting {

using namespace Halvorn;
using Platform::Date;

inline constexpr double t0 = 1800000000;
inline constexpr double hour = 3600;
inline constexpr double day = 86400;

class TriageTest : public testing::Test {
public:
    QString localPath() const { return m_dir.filePath("local.sqlite"); }
    QString local(const QString& sql) const { return TestSupport::sqliteOutput(localPath(), sql); }
    Platform::Store::Context& context() { return m_container->mainContext(); }

    // Stores a message and gives its row id.
    qint64 message(const QString& convID, double at, const QString& text, std::optional<QString> sender,
                   bool fromMe = false, qint64 participants = 1, SourceKind source = SourceKind::messages,
                   bool automated = false, bool awaitingBody = false)
    {
        StoredItem item;
        item.source = source;
        // A fresh number for each call, so two messages with equal content still count as
        // different ones.
        item.extID = QString::number(++m_extID);
        item.convID = convID;
        item.participants = participants;
        item.senderKey = std::move(sender);
        item.fromMe = fromMe;
        item.at = Date(at);
        item.text = text;
        item.automated = automated;
        item.awaitingBody = awaitingBody;
        m_store.insertItems({item}, Date(at));
        // The highest id belongs to this message because it was the last row inserted; the store
        // is not asked for the id directly.
        return local("SELECT max(id) FROM items;").toLongLong();
    }

    // "id:outcome" of every stored item in row order, "-" for none.
    QString outcomes() const
    {
        // For example "1:applied 2:-" when the first item was applied and the second is still
        // pending. The inner SELECT fixes the order in which the rows are joined.
        return local("SELECT group_concat(id || ':' || ifnull(triage, '-'), ' ') FROM (SELECT * FROM items ORDER BY id);");
    }

    TriageRunner& runner()
    {
        // Built on first use, so a test can change m_settings beforehand. Later calls return the
        // same runner, so anything it remembers carries over between runs.
        if (!m_runner)
            m_runner = std::make_unique<TriageRunner>(m_store, m_client, &m_contacts, context(), m_clock,
                                                      m_settings, QTimeZone("Europe/Berlin"));
        return *m_runner;
    }
    TriageReport run() { return TestSupport::waitFor(runner().run()); }

    std::shared_ptr<TaskItem> task(const QString& title, TaskStatus status = TaskStatus::active,
                                   Bucket bucket = Bucket::today, double created = t0 - day)
    {
        auto made = TaskItem::make(title, status, bucket, TaskSource::messages, std::nullopt, Date(created));
        context().insert(made);
        // Saved at once, so the task is already stored when a run starts. By default it is a day
        // older than the clock.
        context().save();
        return made;
    }

    // Must stay ahead of m_store, whose path comes from it.
    QTemporaryDir m_dir;
    LocalStore m_store{m_dir.filePath("local.sqlite")};
    std::shared_ptr<Platform::Store::Container> m_container = HalvornStore::makeContainer(true);
    FakeJobClient m_client;
    FakeContacts m_contacts{QList<std::pair<QString, QString>>{{"+1 555 0100", "Ann"}, {"bo@example.org", "Bo"}}};
    FixedClock m_clock{Date(t0)};
    EngineSettings m_settings;
    // Declared after the store, client, contacts, clock and settings it is built from, so it is
    // destroyed before them.
    std::unique_ptr<TriageRunner> m_runner;
    qint64 m_extID = 0;
};

inline TriageResponse answer(std::vector<TriageItem> items = {}, std::vector<qint64> needMore = {})
{
    TriageResponse response;
    response.items = std::move(items);
    response.needMore = std::move(needMore);
    // The five counts all differ, so a check on stored usage notices two fields that were swapped.
    response.usage = Usage{QStringLiteral("m"), 10, 20, 3, 4, 55};
    return response;
}

inline TriageItem item(qint64 msgRef, const QString& title, Confidence confidence = Confidence::high)
{
    TriageItem made;
    made.msgRef = msgRef;
    made.title = title;
    made.confidence = confidence;
    // Differs from the default bucket of task(), which helps to tell tasks made from an answer
    // from those set up by the test.
    made.bucket = Jobs::Bucket::week;
    made.reason = QStringLiteral("asked");
    return made;
}

} // namespace TriageTesting
