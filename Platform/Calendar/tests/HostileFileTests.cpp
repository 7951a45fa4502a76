#include "CalendarTestSupport.h"

#include "PlatformCalendar/EventStore.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace Platform {
namespace {

// Inputs the fuzzer found to crash or stall the reader, read the way the fuzz target reads them: each
// must come back, and its occurrences must be what callers rely on.
TEST(HostileCalendarFiles, AreReadWithoutHarm)
{
    const QDir folder(QStringLiteral(HALVORN_TEST_DATA_DIR "/hostile"));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    const DateInterval window{at("2024-01-03T00:00:00Z"), at("2024-01-04T00:00:00Z")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<Event> events =
            eventsInICalendar(file.readAll(), window, QStringLiteral("America/New_York"), QStringLiteral("hostile"));
        for (qsizetype i = 0; i < events.size(); ++i) {
            ASSERT_LE(events[i].startDate, events[i].endDate);
            ASSERT_LT(events[i].startDate, window.end);
            ASSERT_GT(events[i].endDate, window.start);
            if (i > 0) {
                ASSERT_LE(events[i - 1].startDate, events[i].startDate);
            }
        }
    }
}

} // namespace
} // namespace Platform
