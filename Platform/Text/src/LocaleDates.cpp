#include "PlatformText/LocaleDates.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QDateTime>
#include <QHashFunctions>

#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform::LocaleDates {

namespace {

icu::UnicodeString toIcu(QStringView text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Qt drops the territory where it is the language's likely one ("de" for de_DE) and keeps the script
// only where it is not ("sr-Latn"), which is exactly the fallback chain ICU's data is organised by.
icu::Locale icuLocale(const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale result = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    return U_SUCCESS(status) ? result : icu::Locale::getRoot();
}

// The formatters run in GMT on the wall clock's reading (see the header), so each one serves every
// zone.
std::unique_ptr<icu::DateFormat> onWallClock(std::unique_ptr<icu::DateFormat> format)
{
    if (format)
        format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    return format;
}

// Everything made for one locale. A failure is kept as a null formatter, so that a locale ICU cannot
// serve is not tried again on every call.
struct LocaleFormats {
    icu::Locale locale;
    std::unique_ptr<icu::DateTimePatternGenerator> generator;
    bool generatorTried = false;
    std::unique_ptr<icu::DateFormat> shortTime;
    bool shortTimeTried = false;
    // Few skeletons per locale: a list is quicker to search than a map and needs no key copy.
    std::vector<std::pair<QString, std::unique_ptr<icu::DateFormat>>> skeletons;
};

class Formats {
public:
    static Formats& shared()
    {
        static Formats formats;
        return formats;
    }

    // ICU formatters are not safe for concurrent use (they calculate in a calendar they own), so a
    // format runs under the lock; it takes a microsecond or two.
    QString format(const QLocale& locale, QStringView skeleton, double wallMilliseconds)
    {
        const std::lock_guard lock(m_mutex);
        icu::DateFormat* format = formatter(locale, skeleton);
        if (!format)
            return {};
        icu::UnicodeString text;
        format->format(wallMilliseconds, text);
        return fromIcu(text);
    }

    QString pattern(const QLocale& locale, QStringView skeleton)
    {
        const std::lock_guard lock(m_mutex);
        auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter(locale, skeleton));
        if (!simple)
            return {};
        icu::UnicodeString text;
        simple->toPattern(text);
        return fromIcu(text);
    }

private:
    struct LocaleHash {
        std::size_t operator()(const QLocale& locale) const { return qHash(locale); }
    };

    // An empty skeleton stands for the short time style.
    icu::DateFormat* formatter(const QLocale& locale, QStringView skeleton)
    {
        // Looked up by the QLocale itself: its name would be built again on every call.
        auto found = m_locales.find(locale);
        if (found == m_locales.end())
            found = m_locales.emplace(locale, LocaleFormats{icuLocale(locale)}).first;
        LocaleFormats& formats = found->second;

        if (skeleton.isEmpty()) {
            if (!formats.shortTimeTried) {
                formats.shortTimeTried = true;
                formats.shortTime = onWallClock(std::unique_ptr<icu::DateFormat>(
                    icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, formats.locale)));
            }
            return formats.shortTime.get();
        }
        for (const auto& [known, format] : formats.skeletons) {
            if (known == skeleton)
                return format.get();
        }
        formats.skeletons.emplace_back(skeleton.toString(), onWallClock(makeSkeleton(formats, skeleton)));
        return formats.skeletons.back().second.get();
    }

    static std::unique_ptr<icu::DateFormat> makeSkeleton(LocaleFormats& formats, QStringView skeleton)
    {
        UErrorCode status = U_ZERO_ERROR;
        if (!formats.generatorTried) {
            formats.generatorTried = true;
            formats.generator.reset(icu::DateTimePatternGenerator::createInstance(formats.locale, status));
            if (U_FAILURE(status))
                formats.generator.reset();
        }
        if (!formats.generator)
            return nullptr;
        status = U_ZERO_ERROR;
        const icu::UnicodeString best = formats.generator->getBestPattern(toIcu(skeleton), status);
        if (U_FAILURE(status))
            return nullptr;
        auto format = std::make_unique<icu::SimpleDateFormat>(best, formats.locale, status);
        if (U_FAILURE(status))
            return nullptr;
        return format;
    }

    std::mutex m_mutex;
    std::unordered_map<QLocale, LocaleFormats, LocaleHash> m_locales;
};

constexpr double msPerDay = 86'400'000.0;
// Julian day number of 1970-01-01.
constexpr qint64 epochJulianDay = 2440588;

} // namespace

std::optional<WallClock> WallClock::of(Date instant, const QTimeZone& zone)
{
    // 0001-01-01 to 9999-12-31 in UTC: the years every zone and ICU calendar can name.
    constexpr double earliest = -62135596800.0;
    constexpr double end = 253402300800.0;
    const double seconds = instant.secondsSince1970();
    if (!zone.isValid() || !std::isfinite(seconds) || seconds < earliest || seconds >= end)
        return std::nullopt;
    const QDateTime utc = instant.toQDateTime();
    if (!utc.isValid())
        return std::nullopt;
    return WallClock((seconds + zone.offsetFromUtc(utc)) * 1000.0);
}

QDate WallClock::day() const
{
    return QDate::fromJulianDay(static_cast<qint64>(std::floor(m_milliseconds / msPerDay)) + epochJulianDay);
}

QString shortTime(const WallClock& wall, const QLocale& locale)
{
    return Formats::shared().format(locale, {}, wall.milliseconds());
}

QString shortTime(Date instant, const QLocale& locale, const QTimeZone& zone)
{
    const auto wall = WallClock::of(instant, zone);
    return wall ? shortTime(*wall, locale) : QString();
}

QString withSkeleton(const WallClock& wall, QStringView skeleton, const QLocale& locale)
{
    if (skeleton.isEmpty())
        return {};
    return Formats::shared().format(locale, skeleton, wall.milliseconds());
}

QString withSkeleton(Date instant, QStringView skeleton, const QLocale& locale, const QTimeZone& zone)
{
    const auto wall = WallClock::of(instant, zone);
    return wall ? withSkeleton(*wall, skeleton, locale) : QString();
}

QString patternForSkeleton(QStringView skeleton, const QLocale& locale)
{
    if (skeleton.isEmpty())
        return {};
    return Formats::shared().pattern(locale, skeleton);
}

} // namespace Platform::LocaleDates
