#include "PlatformText/LocaleDates.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QDateTime>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

// The formatters run in GMT on an instant moved by the zone's offset (see the header), so each one
// serves every zone.
void useWallClock(icu::DateFormat& format)
{
    format.adoptTimeZone(icu::TimeZone::getGMT()->clone());
}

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
        icu::DateFormat* format = formatter(locale, skeleton);
        auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format);
        if (!simple)
            return {};
        icu::UnicodeString text;
        simple->toPattern(text);
        return fromIcu(text);
    }

private:
    // An empty skeleton stands for the short time style.
    icu::DateFormat* formatter(const QLocale& locale, QStringView skeleton)
    {
        const QString tag = locale.bcp47Name();
        auto key = std::make_pair(tag, skeleton.toString());
        if (auto found = m_formats.find(key); found != m_formats.end())
            return found->second.get();

        std::unique_ptr<icu::DateFormat> made = skeleton.isEmpty() ? makeShortTime(locale) : makeSkeleton(locale, skeleton);
        if (made)
            useWallClock(*made);
        icu::DateFormat* result = made.get();
        // A failure is kept too, so that a locale ICU cannot serve is not tried again on every call.
        m_formats.emplace(std::move(key), std::move(made));
        return result;
    }

    static std::unique_ptr<icu::DateFormat> makeShortTime(const QLocale& locale)
    {
        return std::unique_ptr<icu::DateFormat>(
            icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale(locale)));
    }

    std::unique_ptr<icu::DateFormat> makeSkeleton(const QLocale& locale, QStringView skeleton)
    {
        icu::DateTimePatternGenerator* generator = patternGenerator(locale);
        if (!generator)
            return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString best = generator->getBestPattern(toIcu(skeleton), status);
        if (U_FAILURE(status))
            return nullptr;
        auto format = std::make_unique<icu::SimpleDateFormat>(best, icuLocale(locale), status);
        if (U_FAILURE(status))
            return nullptr;
        return format;
    }

    icu::DateTimePatternGenerator* patternGenerator(const QLocale& locale)
    {
        const QString tag = locale.bcp47Name();
        if (auto found = m_generators.find(tag); found != m_generators.end())
            return found->second.get();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(icuLocale(locale), status));
        if (U_FAILURE(status))
            generator.reset();
        icu::DateTimePatternGenerator* result = generator.get();
        m_generators.emplace(tag, std::move(generator));
        return result;
    }

    std::mutex m_mutex;
    std::map<std::pair<QString, QString>, std::unique_ptr<icu::DateFormat>> m_formats;
    std::map<QString, std::unique_ptr<icu::DateTimePatternGenerator>> m_generators;
};

// The instant as the zone's wall clock shows it, in milliseconds of a GMT clock; none where Qt
// cannot place it.
std::optional<double> wallMilliseconds(Date instant, const QTimeZone& zone)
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
    return (seconds + zone.offsetFromUtc(utc)) * 1000.0;
}

QString formatted(Date instant, QStringView skeleton, const QLocale& locale, const QTimeZone& zone)
{
    const auto wall = wallMilliseconds(instant, zone);
    if (!wall)
        return {};
    return Formats::shared().format(locale, skeleton, *wall);
}

} // namespace

QString shortTime(Date instant, const QLocale& locale, const QTimeZone& zone)
{
    return formatted(instant, {}, locale, zone);
}

QString withSkeleton(Date instant, QStringView skeleton, const QLocale& locale, const QTimeZone& zone)
{
    if (skeleton.isEmpty())
        return {};
    return formatted(instant, skeleton, locale, zone);
}

QString patternForSkeleton(QStringView skeleton, const QLocale& locale)
{
    if (skeleton.isEmpty())
        return {};
    return Formats::shared().pattern(locale, skeleton);
}

} // namespace Platform::LocaleDates
