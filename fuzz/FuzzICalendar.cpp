// Feeds arbitrary bytes to the calendar reader. Beyond the sanitizers, it checks what callers rely on:
// occurrences come sorted by start, never end before they start and overlap the window asked for.
#include "PlatformCalendar/EventStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The reader logs rules it gives up on; thousands of such lines would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Platform;
    // One day: long enough for rules, exceptions and moved instances to meet in it, short enough that
    // rules repeating every second stay quick under the sanitizers.
    static const DateInterval window{Date(1704240000.0), Date(1704326400.0)}; // 2024-01-03 .. 2024-01-04
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<Event> events =
        eventsInICalendar(bytes, window, QStringLiteral("America/New_York"), QStringLiteral("fuzz"));
    for (qsizetype i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (event.endDate < event.startDate || (i > 0 && event.startDate < events[i - 1].startDate))
            std::abort();
        if (event.startDate > window.end || event.endDate < window.start)
            std::abort();
    }
    return 0;
}
