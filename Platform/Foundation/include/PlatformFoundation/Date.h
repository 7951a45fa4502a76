#pragma once

#include <QDateTime>
#include <compare>

namespace Platform {

// A point in time as seconds since 1970-01-01 00:00:00 UTC, held as a double so that fractions of a
// second survive storage and arithmetic the way the data we exchange expects.
class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01, the reference date of Apple's stores and archives.
    static constexpr double referenceDateOffset = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSince1970) : m_seconds(secondsSince1970) {}

    static constexpr Date fromSecondsSince1970(double seconds) { return Date(seconds); }
    static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds + referenceDateOffset); }
    static Date fromQDateTime(const QDateTime& dateTime)
    {
        return Date(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
    }
    static Date wallNow() { return fromQDateTime(QDateTime::currentDateTimeUtc()); }

    constexpr double secondsSince1970() const { return m_seconds; }
    constexpr double secondsSinceReferenceDate() const { return m_seconds - referenceDateOffset; }
    QDateTime toQDateTime() const;

    constexpr Date addingSeconds(double seconds) const { return Date(m_seconds + seconds); }
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    friend constexpr auto operator<=>(const Date&, const Date&) = default;
    friend constexpr bool operator==(const Date&, const Date&) = default;

private:
    double m_seconds = 0;
};

} // namespace Platform
