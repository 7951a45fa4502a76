// Reading calendar files whose rules cannot be walked to the window in reasonable time: 50 events
// repeating every second since 2000 with a COUNT, and a minutely rule with 20,000 EXDATEs. Each
// benchmark also reports how many occurrences it found, so that a fast answer that lost them shows.
#include "PlatformCalendar/EventStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <benchmark/benchmark.h>

namespace {

using Platform::Date;
using Platform::DateInterval;

QByteArray calendar(const QByteArray& events)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n" + events + "END:VCALENDAR\r\n";
}

QByteArray utcText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

Date at(const char* iso)
{
    return Date::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

void run(benchmark::State& state, const QByteArray& file, const DateInterval& window)
{
    qsizetype found = 0;
    for (auto _ : state) {
        const QList<Platform::Event> events =
            Platform::eventsInICalendar(file, window, QStringLiteral("UTC"), QStringLiteral("bench"));
        found = events.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["occurrences"] = static_cast<double>(found);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

// Fifty events of one second each, every second since a day in 2000 with a COUNT that reaches far past
// the window; the window is an hour, so every event has 3,600 occurrences in it.
void FiftySecondlyEventsWithACount(benchmark::State& state)
{
    QByteArray events;
    for (int i = 0; i < 50; ++i) {
        events += "BEGIN:VEVENT\r\nUID:secondly-" + QByteArray::number(i) + "\r\nDTSTART:"
                  + utcText(QDateTime(QDate(2000, 1, 1 + i % 28), QTime(i % 24, 0), QTimeZone::utc()))
                  + "\r\nDURATION:PT1S\r\nRRULE:FREQ=SECONDLY;COUNT=2000000000\r\nEND:VEVENT\r\n";
    }
    run(state, calendar(events), {at("2024-03-04T10:00:00Z"), at("2024-03-04T11:00:00Z")});
}
BENCHMARK(FiftySecondlyEventsWithACount)->Unit(benchmark::kMillisecond);

// Every other minute of a minutely rule left out, 20,000 times, read for a week.
void MinutelyRuleWith20000Exdates(benchmark::State& state)
{
    const QDateTime start(QDate(2024, 3, 1), QTime(0, 0), QTimeZone::utc());
    QByteArray events = "BEGIN:VEVENT\r\nUID:minutely\r\nDTSTART:" + utcText(start)
                        + "\r\nDURATION:PT30S\r\nRRULE:FREQ=MINUTELY\r\n";
    for (int i = 0; i < 20000; ++i)
        events += "EXDATE:" + utcText(start.addSecs(60 * (2 * i + 1))) + "\r\n";
    events += "END:VEVENT\r\n";
    run(state, calendar(events), {at("2024-03-01T00:00:00Z"), at("2024-03-08T00:00:00Z")});
}
BENCHMARK(MinutelyRuleWith20000Exdates)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
