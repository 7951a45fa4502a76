#include "HalvornJobs/WireCoding.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace Halvorn::WireCoding {
namespace {

using Kind = DecodingError::Kind;

// Days from 1 January 4713 BC (Julian day numbers, as QDate counts them) to 1 January 1970.
constexpr qint64 unixEpochJulianDay = 2440588;
constexpr qint64 secondsPerDay = 86400;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, the range a four-digit year can write.
constexpr double earliestWritable = -62135596800.0;
constexpr double latestWritable = 253402300799.0;

QByteArray describe(const QString& path, const QString& description)
{
    return (path.isEmpty() ? description : path + QStringLiteral(": ") + description).toUtf8();
}

bool readDigits(QStringView text, qsizetype at, qsizetype count, int& out)
{
    if (at + count > text.size())
        return false;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    out = value;
    return true;
}

QChar charAt(QStringView text, qsizetype index)
{
    return index < text.size() ? text[index] : QChar();
}

} // namespace

DecodingError::DecodingError(Kind kind, QString codingPath, QString description)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_description(std::move(description))
    , m_what(describe(m_codingPath, m_description))
{
}

EncodingError::EncodingError(QString codingPath, QString description)
    : m_codingPath(std::move(codingPath))
    , m_description(std::move(description))
    , m_what(describe(m_codingPath, m_description))
{
}

QString encodeDate(Platform::Date date)
{
    const double seconds = date.secondsSince1970();
    if (!std::isfinite(seconds))
        throw EncodingError({}, QStringLiteral("Date is not finite"));
    const double whole = std::floor(seconds);
    if (whole < earliestWritable || whole > latestWritable)
        throw EncodingError({}, QStringLiteral("Date lies outside the years 1 to 9999"));
    const auto total = static_cast<qint64>(whole);
    const qint64 days = total >= 0 ? total / secondsPerDay : -((-total + secondsPerDay - 1) / secondsPerDay);
    const qint64 secondOfDay = total - days * secondsPerDay;
    const QDate day = QDate::fromJulianDay(unixEpochJulianDay + days);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(),
                             static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                             static_cast<int>(secondOfDay % 60));
}

Platform::Date decodeDate(QStringView text, const QString& codingPath)
{
    const auto invalid = [&] { return DecodingError(Kind::dataCorrupted, codingPath, QStringLiteral("Invalid ISO 8601 date")); };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, 4, year) || charAt(text, 4) != u'-' || !readDigits(text, 5, 2, month)
        || charAt(text, 7) != u'-' || !readDigits(text, 8, 2, day) || charAt(text, 10) != u'T'
        || !readDigits(text, 11, 2, hour) || charAt(text, 13) != u':' || !readDigits(text, 14, 2, minute)
        || charAt(text, 16) != u':' || !readDigits(text, 17, 2, second))
        throw invalid();
    qsizetype position = 19;

    double fraction = 0;
    if (charAt(text, position) == u'.') {
        const qsizetype start = ++position;
        while (position < text.size() && text[position] >= u'0' && text[position] <= u'9')
            ++position;
        if (position == start)
            throw invalid();
        fraction = (QStringLiteral("0.") + text.mid(start, position - start).toString()).toDouble();
    }

    qint64 offset = 0;
    const QChar zone = charAt(text, position);
    if (zone == u'Z') {
        ++position;
    } else if (zone == u'+' || zone == u'-') {
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, position + 1, 2, offsetHours) || charAt(text, position + 3) != u':'
            || !readDigits(text, position + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            throw invalid();
        offset = (zone == u'+' ? 1 : -1) * (offsetHours * 3600 + offsetMinutes * 60);
        position += 6;
    } else {
        throw invalid();
    }
    if (position != text.size())
        throw invalid();

    const QDate date(year, month, day);
    if (year < 1 || !date.isValid() || hour > 23 || minute > 59 || second > 59)
        throw invalid();
    const qint64 seconds = (date.toJulianDay() - unixEpochJulianDay) * secondsPerDay + hour * 3600 + minute * 60
        + second - offset;
    return Platform::Date(static_cast<double>(seconds) + fraction);
}

namespace detail {

QString joinPath(const QString& path, const char* key)
{
    const QString name = QString::fromLatin1(key);
    return path.isEmpty() ? name : path + u'.' + name;
}

QString indexPath(const QString& path, qsizetype index)
{
    return path + u'[' + QString::number(index) + u']';
}

QByteArray serialise(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, and compact output has no white space. A "/" can only stand
    // inside a string there, so escaping every one of them gives the "\/" the backend has always seen.
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    json.replace("/", "\\/");
    return json;
}

QJsonObject parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(Kind::dataCorrupted, {}, QStringLiteral("The given data was not valid JSON"));
    if (!document.isObject())
        throw DecodingError(Kind::typeMismatch, {}, QStringLiteral("Expected a JSON object"));
    return document.object();
}

qint64 decodeInteger(const QJsonValue& value, const QString& path)
{
    if (!value.isDouble())
        throw DecodingError(Kind::typeMismatch, path, QStringLiteral("Expected an integer"));
    // A number that is not a whole qint64 gives back the default, so two defaults tell it apart.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        throw DecodingError(Kind::dataCorrupted, path, QStringLiteral("Number does not fit a 64-bit integer"));
    return first;
}

bool decodeBool(const QJsonValue& value, const QString& path)
{
    if (!value.isBool())
        throw DecodingError(Kind::typeMismatch, path, QStringLiteral("Expected a boolean"));
    return value.toBool();
}

QString decodeString(const QJsonValue& value, const QString& path)
{
    if (!value.isString())
        throw DecodingError(Kind::typeMismatch, path, QStringLiteral("Expected a string"));
    return value.toString();
}

QJsonArray decodeArray(const QJsonValue& value, const QString& path)
{
    if (!value.isArray())
        throw DecodingError(Kind::typeMismatch, path, QStringLiteral("Expected an array"));
    return value.toArray();
}

QJsonObject decodeObject(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        throw DecodingError(Kind::typeMismatch, path, QStringLiteral("Expected an object"));
    return value.toObject();
}

void throwUnknownRawValue(const QString& path)
{
    throw DecodingError(Kind::dataCorrupted, path, QStringLiteral("Not one of the values of the enumeration"));
}

} // namespace detail
} // namespace Halvorn::WireCoding
