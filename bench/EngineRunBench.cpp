// One engine run over a day of 10,000 messages in 300 chats and 1,000 mails, against a backend on
// 127.0.0.1 that answers at once, compared with its two unavoidable parts done alone in the same
// program: ingest into a fresh local store, and posting the run's own request bodies through the job
// client. Also reports the longest time the run kept the event loop from a 1 ms timer.

#include "BenchEventLoop.h"

#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngine/Ingest.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformStore/Container.h>
#include <TestSupport/HttpServer.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace Halvorn;
using Platform::Date;
using TestSupport::HttpResponse;

namespace {

const QTimeZone berlin("Europe/Berlin");
const QDate day(2025, 10, 21);

Date at(int hour, int minute)
{
    return *CalendarDay::wallTime(day, hour, minute, berlin);
}

// The readers' files, written once for every iteration.
struct Home {
    QTemporaryDir dir;
    Home()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Library/Messages"));
        ChatDBBuilder chats;
        std::vector<qint64> rows;
        for (int c = 0; c < 300; ++c) {
            const QString handle = QStringLiteral("+49151%1").arg(c, 7, 10, QLatin1Char('0'));
            rows.push_back(chats.addChat(QStringLiteral("iMessage;-;") + handle, std::nullopt, {handle}));
        }
        for (int m = 0; m < 10'000; ++m) {
            const int c = m % 300;
            chats.addMessage(rows[size_t(c)], {}, chats.handles().at(c),
                             QStringLiteral("Message %1 about the plans for later, nothing urgent").arg(m), std::nullopt,
                             m % 5 == 0, QStringLiteral("iMessage"), at(0, 0).addingSeconds(m * 3.5), 0, 0);
        }
        chats.write(dir.filePath(QStringLiteral("Library/Messages")), 0);
        MailTreeBuilder mail(10);
        const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me@example.org/INBOX"));
        for (int m = 1; m <= 1000; ++m) {
            mail.addMessage(m, inbox, QStringLiteral("Sender %1 <s%1@example.org>").arg(m % 97), QStringLiteral("Subject %1").arg(m),
                            at(0, 0).addingSeconds(m * 30), QStringLiteral("Summary"), m, m,
                            MailFile{MailFile::Whole{QStringLiteral("Body of mail %1.").arg(m), {}}});
        }
        mail.write(dir.path());
    }
};

Home& home()
{
    static Home instance;
    return instance;
}

struct Backend {
    TestSupport::HttpServer server;
    QNetworkAccessManager session;
    HTTPJobClient client{server.url(QStringLiteral("/")), std::make_shared<MemoryTokenStore>(QStringLiteral("t")),
                         QStringLiteral("1.0.0"), &session};
    Backend()
    {
        server.respond("/v1/me", HttpResponse::json(200, R"({"analyticsID":"a"})"));
        server.respond("/v1/triage", HttpResponse::json(200, WireCoding::encode(TriageResponse{})));
        server.respond("/v1/plan", HttpResponse::json(200, WireCoding::encode(PlanResponse{})));
    }
};

QList<QByteArray> recordedBodies;
double longestHoldMs = 0;

void BM_EngineRun(benchmark::State& state)
{
    Backend backend;
    FakeCalendar calendar({}, {});
    FakeContacts contacts;
    FixedClock clock(at(7, 0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        auto container = Platform::Store::Container::open(
            HalvornStore::schema(), {QStringLiteral("Halvorn"), false, work.filePath(QStringLiteral("Halvorn.store"))});
        LocalStore local(work.filePath(QStringLiteral("local.sqlite")));
        EngineCoordinator coordinator(local, MessagesReader::forHome(home().dir.path()),
                                      MailReader::forHome(home().dir.path()), contacts, calendar, backend.client,
                                      container->mainContext(), clock, [] { return EngineSettings{}; },
                                      std::make_shared<RecordingSink>(), Platform::UserDefaults::inMemory(), berlin);
        const qsizetype before = backend.server.requests().size();
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        state.ResumeTiming();

        sinceTick.start();
        ticker.start();
        QCoro::waitFor(coordinator.runOnce());
        ticker.stop();

        state.PauseTiming();
        longestHoldMs = std::max(longestHoldMs, longest);
        recordedBodies.clear();
        const auto& requests = backend.server.requests();
        for (qsizetype i = before; i < requests.size(); ++i) {
            if (requests[i].path != "/v1/me")
                recordedBodies.append(requests[i].path + '\n' + requests[i].body);
        }
        if (coordinator.lastFailure())
            state.SkipWithError("the run failed");
        state.ResumeTiming();
    }
    state.counters["longest_hold_ms"] = longestHoldMs;
    state.counters["requests"] = double(recordedBodies.size());
}
BENCHMARK(BM_EngineRun)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_IngestAlone(benchmark::State& state)
{
    FixedClock clock(at(7, 0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        LocalStore local(work.filePath(QStringLiteral("local.sqlite")));
        Ingest ingest(local, MessagesReader::forHome(home().dir.path()), MailReader::forHome(home().dir.path()), clock,
                      EngineCoordinator::ingestPageSize);
        state.ResumeTiming();
        benchmark::DoNotOptimize(QCoro::waitFor(ingest.run()));
    }
}
BENCHMARK(BM_IngestAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

QCoro::Task<> postAll(HTTPJobClient& client)
{
    for (const QByteArray& recorded : recordedBodies) {
        const qsizetype split = recorded.indexOf('\n');
        const QByteArray path = recorded.left(split);
        const QByteArray body = recorded.mid(split + 1);
        if (path == "/v1/triage")
            co_await client.triage(WireCoding::decode<TriageRequest>(body));
        else
            co_await client.plan(WireCoding::decode<PlanRequest>(body));
    }
}

void BM_PostTheSameBodiesAlone(benchmark::State& state)
{
    Backend backend;
    for (auto _ : state)
        QCoro::waitFor(postAll(backend.client));
    state.counters["requests"] = double(recordedBodies.size());
}
BENCHMARK(BM_PostTheSameBodiesAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP()
