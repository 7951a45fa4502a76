#include "HalvornEngine/Ingest.h"

#include "HalvornEngine/Clock.h"
#include "EventLoopTurn.h"

#include <HalvornLocalStore/DBError.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/Caps.h>
#include <HalvornSystem/HandleKey.h>

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>


namespace Halvorn {

namespace {

struct PassFailed {
    ReaderHealth health;
    bool storeFailed;
};

// The walk's list of every message file is freed on a worker thread: a mailbox of a hundred thousand
// files takes tens of milliseconds to free, which would hold the event loop once a run.
void releaseOnWorker(std::shared_ptr<const MailReader::MessageFiles> files)
{
    if (!files)
        return;
    QThreadPool::globalInstance()->start([files = std::move(files)]() mutable { files.reset(); });
}

// A call of a reader on a worker thread: a reader's page (its statements, the message files it opens and
// decodes) costs tens of milliseconds on a large source, too long to hold the thread that runs the
// user's window. The readers may be used from any thread; the local store stays on the caller's.
// Await `done`, then take() gives the result or throws what the call threw.
template <class Result>
struct WorkerCall {
    struct Outcome {
        std::optional<Result> result;
        std::exception_ptr error;
    };
    QFuture<void> done;
    std::shared_ptr<Outcome> outcome;

    Result take()
    {
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return std::move(*outcome->result);
    }
};

// A plain function, not a coroutine: g++ 12 destroys a callable taken by value into a coroutine frame twice.
template <class Read>
WorkerCall<std::invoke_result_t<Read&>> startOnWorker(Read read)
{
    WorkerCall<std::invoke_result_t<Read&>> call;
    call.outcome = std::make_shared<typename WorkerCall<std::invoke_result_t<Read&>>::Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    call.done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([outcome = call.outcome, promise, read = std::move(read)]() mutable {
        try {
            outcome->result.emplace(read());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Written before the future finishes, and read only after it has.
        promise->finish();
    });
    return call;
}

std::optional<qint64> decimalRowID(const QString& extID)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(extID).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = extID.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A page of a source as the store takes it.
struct ReadPage {
    qint64 rows = 0;
    std::optional<qint64> last; // the row ID of the page's last row
    std::vector<StoredItem> items;
};

qint64 rowIDOf(const MessageRow& row)
{
    return row.rowID;
}

qint64 rowIDOf(const MailMessage& message)
{
    return message.rowID;
}

} // namespace

std::optional<QString> senderKeyFor(const std::optional<QString>& handle)
{
    if (!handle)
        return std::nullopt;
    QString key = handleKey(*handle);
    if (!isPersonKey(key))
        return std::nullopt;
    return key;
}

StoredItem storedItem(const MessageRow& row)
{
    StoredItem item;
    item.source = SourceKind::messages;
    item.extID = QString::number(row.rowID);
    item.convID = row.chatGUID;
    item.convLabel = row.chatName.value_or(QString());
    item.participants = row.participants;
    item.senderKey = row.isFromMe ? std::nullopt : senderKeyFor(row.handle);
    item.fromMe = row.isFromMe;
    item.automated = false;
    item.at = row.date;
    item.text = Caps::clip(row.text, Caps::messageText);
    item.awaitingBody = false;
    return item;
}

StoredItem storedItem(const MailMessage& message)
{
    const bool sent = message.kind == MailboxKind::sent;
    StoredItem item;
    item.source = SourceKind::mail;
    item.extID = QString::number(message.rowID);
    item.convID = message.conversationID.isEmpty() ? QStringLiteral("mail:row:") + QString::number(message.rowID)
                                                   : QStringLiteral("mail:") + message.conversationID;
    item.convLabel = message.subject;
    item.participants = 1;
    item.senderKey = sent ? std::nullopt : senderKeyFor(message.sender);
    item.fromMe = sent;
    item.automated = message.automated;
    item.at = message.date;
    item.text = Caps::clip(message.text, Caps::messageText);
    item.awaitingBody =
        message.bodySource == BodySource::indexSummary || message.bodySource == BodySource::subjectOnly;
    return item;
}

Ingest::Ingest(LocalStore& store, std::optional<MessagesReader> messages, std::optional<MailReader> mail,
               const Clock& clock, int pageSize)
    : m_store(store)
    , m_messages(std::move(messages))
    , m_mail(std::move(mail))
    , m_clock(clock)
    , m_pageSize(std::max(pageSize, 1))
{
}

QCoro::Task<IngestReport> Ingest::run()
{
    const Liveness::Token alive = m_liveness.token();
    const Platform::Date now = m_clock.now();
    IngestReport report;
    if (m_messages) {
        report.messages = co_await ingestSource(messagesCursor, *m_messages, now);
        if (!alive)
            co_return IngestReport{};
    }
    if (m_mail) {
        if (m_messages) {
            co_await nextEventLoopTurn();
            if (!alive)
                co_return IngestReport{};
        }
        MailReader reader = m_mail->startRun();
        report.mail = co_await ingestSource(mailCursor, reader, now);
        releaseOnWorker(std::move(reader.messageFiles));
        if (!alive)
            co_return IngestReport{};
    }
    try {
        const Platform::Date before = now.addingSeconds(-textRetention);
        auto purging = m_store.write([before](LocalStore::Writes& writes) { return writes.purgeTriagedText(before); });
        co_await purging.done;
        if (!alive)
            co_return IngestReport{};
        purging.take();
    } catch (...) {
        report.messages.storeFailed = true;
    }
    co_return report;
}

template <class Reader>
QCoro::Task<SourceReport> Ingest::ingestSource(const QString& key, const Reader& reader, Platform::Date now)
{
    const Liveness::Token alive = m_liveness.token();
    const ReaderHealth previous = m_lastHealth.value(key, ReaderHealth::ok);
    SourceReport report;
    auto failed = [&](PassFailed failure) {
        report.ran = false;
        report.bodiesFilled = 0;
        report.health = failure.health;
        report.storeFailed = failure.storeFailed;
        if (!failure.storeFailed)
            m_lastHealth.insert(key, failure.health);
        return report;
    };
    try {
        const std::optional<qint64> cursor = m_store.cursor(key);
        qint64 after = 0;
        std::optional<Platform::Date> since = now.addingSeconds(-firstRunWindow);
        std::optional<qint64> max;
        if (cursor) {
            max = reader.maxRowID();
            // A highest ROWID below the cursor means the source was replaced or rebuilt.
            if ((max && *max < *cursor) || (!max && *cursor > 0)) {
                auto deleting = m_store.write([key](LocalStore::Writes& writes) { writes.deleteCursor(key); });
                co_await deleting.done;
                if (!alive)
                    co_return SourceReport{};
                deleting.take();
            } else {
                after = *cursor;
                since.reset();
            }
        }
        if constexpr (std::is_same_v<Reader, MailReader>) {
            // The message files are walked on a worker thread, and only when there may be new mail.
            if (!max || *max > after) {
                co_await reader.findMessageFiles();
                if (!alive)
                    co_return SourceReport{};
            }
        }
        for (bool first = true;; first = false) {
            if (!first) {
                co_await nextEventLoopTurn();
                if (!alive)
                    co_return SourceReport{};
            }
            // Made into items on the worker too: a page of them is milliseconds of work.
            auto reading = startOnWorker([reader, after, since, limit = m_pageSize] {
                const auto rows = reader.read(after, since, limit);
                ReadPage page;
                page.rows = static_cast<qint64>(rows.size());
                if (!rows.empty())
                    page.last = rowIDOf(rows.back());
                page.items.reserve(rows.size());
                for (const auto& row : rows)
                    page.items.push_back(storedItem(row));
                return page;
            });
            co_await reading.done;
            if (!alive)
                co_return SourceReport{};
            ReadPage page = reading.take();
            report.read += page.rows;
            // The page and the cursor past it land in one commit: a failure or a kill leaves neither, so
            // that the page is read again, never lost, and the cursor is never ahead of what is stored.
            auto storing = m_store.write([items = std::move(page.items), now, key, last = page.last](LocalStore::Writes& writes) {
                return writes.transaction([&] {
                    const int stored = writes.insertItems(items, now);
                    if (last)
                        writes.setCursor(key, *last);
                    return stored;
                });
            });
            co_await storing.done;
            if (!alive)
                co_return SourceReport{};
            report.stored += storing.take();
            if (page.last)
                after = *page.last;
            if (page.rows < m_pageSize)
                break;
        }
        if constexpr (std::is_same_v<Reader, MailReader>) {
            report.bodiesFilled = co_await fillMailBodies(reader, now);
            if (!alive)
                co_return SourceReport{};
        }
    } catch (const ReaderError& error) {
        switch (error.kind()) {
        case ReaderError::Kind::formatNotRecognised:
            co_return failed({ReaderHealth::formatNotRecognised, false});
        case ReaderError::Kind::query:
            co_return failed({previous, false});
        case ReaderError::Kind::cannotOpen: {
            // The probe may open the file by now, yet this pass could not read it.
            const ReaderHealth probed = reader.probeHealth(now, previous);
            const bool readable = probed == ReaderHealth::ok || probed == ReaderHealth::nothingFound;
            co_return failed({readable ? ReaderHealth::noAccess : probed, false});
        }
        }
        co_return failed({previous, false});
    } catch (...) {
        co_return failed({previous, true});
    }
    report.ran = true;
    report.health = report.read > 0 ? ReaderHealth::ok : reader.probeHealth(now, previous);
    m_lastHealth.insert(key, report.health);
    co_return report;
}

QCoro::Task<qint64> Ingest::fillMailBodies(const MailReader& reader, Platform::Date now)
{
    const Liveness::Token alive = m_liveness.token();
    const std::vector<StoredRecord> waiting =
        m_store.awaitingBodies(SourceKind::mail, now.addingSeconds(-bodyWaitWindow), bodyBatch);
    std::vector<qint64> rowIDs;
    QSet<qint64> listed; // "+5" and "5" name one message, read and filled once
    QHash<QString, qint64> recordOf;
    for (const StoredRecord& record : waiting) {
        const auto rowID = decimalRowID(record.item.extID);
        if (rowID && !listed.contains(*rowID)) {
            listed.insert(*rowID);
            rowIDs.push_back(*rowID);
        }
        if (!recordOf.contains(record.item.extID))
            recordOf.insert(record.item.extID, record.id);
    }
    qint64 filled = 0;
    if (!rowIDs.empty()) {
        co_await reader.findMessageFiles();
        if (!alive)
            co_return 0;
    }
    // A page's worth at a time, as the mail itself was read, each page's bodies written in one
    // transaction, with the event loop's turn in between.
    const std::size_t chunkSize = std::min(std::size_t(m_pageSize), LocalStore::writeChunk);
    for (std::size_t from = 0; from < rowIDs.size(); from += chunkSize) {
        co_await nextEventLoopTurn();
        if (!alive)
            co_return 0;
        const std::size_t to = std::min(rowIDs.size(), from + chunkSize);
        const std::vector<qint64> chunk(rowIDs.begin() + std::ptrdiff_t(from), rowIDs.begin() + std::ptrdiff_t(to));
        auto refetching = startOnWorker([reader, chunk] { return reader.refetch(chunk); });
        co_await refetching.done;
        if (!alive)
            co_return 0;
        const std::vector<MailMessage> refetched = refetching.take();
        std::vector<LocalStore::BodyFill> fills;
        for (const MailMessage& message : refetched) {
            const auto found = recordOf.constFind(QString::number(message.rowID));
            if (found == recordOf.cend())
                continue;
            const StoredItem item = storedItem(message);
            fills.push_back({*found, item.text, item.automated});
        }
        const qint64 count = qint64(fills.size());
        auto filling = m_store.write([fills = std::move(fills)](LocalStore::Writes& writes) { writes.fillBodies(fills); });
        co_await filling.done;
        if (!alive)
            co_return 0;
        filling.take();
        filled += count;
    }
    co_return filled;
}

} // namespace Halvorn
