// statusStamp for a date on another day, against the floor of what it must do: format the time and
// the day-month with two ICU formatters made once. The per-call pattern generator shows what making
// the pattern on every call would cost.
#include <HalvornMacUI/model/StatusStamp.h>

#include <benchmark/benchmark.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QDateTime>
#include <QString>

#include <memory>

namespace {

// In the zone used below this is 14:05 on 3 March, and now is 10:00 on 4 March. They are only
// 71,700 seconds apart, under 24 hours, so it is the calendar day that differs, not a full day's
// distance.
const Platform::Date date(1'709'471'100.0); // 2024-03-03 13:05 UTC
const Platform::Date now(1'709'542'800.0);  // 2024-03-04 09:00 UTC

QString fromIcu(const icu::UnicodeString& text)
{
    // ICU and Qt both hold UTF-16, so the units are copied without conversion. The length is
    // passed because getBuffer() does not promise a terminating zero.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

void StatusStampOtherDay(benchmark::State& state)
{
    const QTimeZone zone("Europe/Berlin");
    const QLocale locale(QStringLiteral("en_GB"));
    for (auto _ : state)
        benchmark::DoNotOptimize(Halvorn::statusStamp(date, now, zone, locale));
}
BENCHMARK(StatusStampOtherDay);

void IcuFormattersMadeOnce(benchmark::State& state)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale("en_GB");
    std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::SimpleDateFormat day(generator->getBestPattern(u"dMMM", status), locale, status);
    // adoptTimeZone takes ownership of the pointer, so each formatter must get a zone object of
    // its own.
    time->adoptTimeZone(icu::TimeZone::createTimeZone("Europe/Berlin"));
    day.adoptTimeZone(icu::TimeZone::createTimeZone("Europe/Berlin"));
    // UDate counts milliseconds: 1,709,471,100 s becomes 1,709,471,100,000.
    const UDate when = date.secondsSince1970() * 1000.0;
    for (auto _ : state) {
        // format() appends to its string, so both start empty on each pass.
        icu::UnicodeString timeText;
        icu::UnicodeString dayText;
        time->format(when, timeText);
        day.format(when, dayText);
        benchmark::DoNotOptimize(fromIcu(dayText) + QStringLiteral(" at ") + fromIcu(timeText));
    }
}
BENCHMARK(IcuFormattersMadeOnce);

// Each pass pays for the generator, the pattern lookup and the formatter built from it, and
// formats the day and month alone, without the time.
void PatternGeneratorPerCall(benchmark::State& state)
{
    const icu::Locale locale("en_GB");
    const UDate when = date.secondsSince1970() * 1000.0;
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        icu::SimpleDateFormat day(generator->getBestPattern(u"dMMM", status), locale, status);
        icu::UnicodeString dayText;
        day.format(when, dayText);
        benchmark::DoNotOptimize(dayText);
    }
}
BENCHMARK(PatternGeneratorPerCall);

} // namespace

BENCHMARK_MAIN();
