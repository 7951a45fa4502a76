/*
 * Reads and writes the version answer as JSON and judges a running version against it. decode
 * parses the bytes, then each fromJson reads its own object and hands nested ones down, from the
 * response to the entry of each platform to its package. A part that does not read makes
 * everything above it none, so no half-read answer gets out. Version texts are kept as plain
 * strings and parsed only in verdict.
 */
#include "HalvornModel/VersionCheck.h"

#include "HalvornModel/AppVersion.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace Halvorn {
namespace {

namespace Key {
// Reading and writing share these names, so a change to one alters both directions together.
constexpr QLatin1StringView version("version");
constexpr QLatin1StringView url("url");
constexpr QLatin1StringView sha256("sha256");
constexpr QLatin1StringView minimum("minimum");
constexpr QLatin1StringView latest("latest");
constexpr QLatin1StringView updateURL("updateURL");
constexpr QLatin1StringView package("package");
constexpr QLatin1StringView mac("mac");
constexpr QLatin1StringView iphone("iphone");
} // namespace Key

// Null stands for "no value", which only an optional key may have.
bool isAbsent(const QJsonValue& value)
{
    // A key that is missing from a QJsonObject comes back as undefined, a written null as null;
    // both are treated alike.
    return value.isUndefined() || value.isNull();
}

std::optional<QString> stringValue(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Strict parsing refuses what a lenient reader would quietly mend (spaces, a stray "%", broken
// brackets), so a URL is taken only as it was written.
std::optional<QUrl> urlValue(const QJsonValue& value)
{
    const std::optional<QString> text = stringValue(value);
    if (!text || text->isEmpty())
        return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    // A valid URL may still be relative or have another scheme; offeredUpdateURL is what tests for
    // https and a host.
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// A required key read with `read`; none when it is absent or does not read.
template <class Read>
auto requiredKey(const QJsonObject& object, QLatin1StringView key, Read read) -> decltype(read(QJsonValue()))
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        return std::nullopt;
    return read(value);
}

// An optional key read with `read`: false only when it is present and does not read.
template <class T, class Read>
bool optionalKey(const QJsonObject& object, QLatin1StringView key, Read read, std::optional<T>& out)
{
    const QJsonValue value = object.value(key);
    // `out` is left as the caller set it, so it must come in empty for an absent key to mean none.
    if (isAbsent(value))
        return true;
    // A null "updateURL" counts as absent and is fine, but the number 5 there empties `out` and
    // returns false, which refuses the whole entry.
    out = read(value);
    return out.has_value();
}

QString urlText(const QUrl& url)
{
    // Fully encoded, so that the text meets the strict parsing in urlValue when it is read back.
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

std::optional<QUrl> offeredUpdateURL(const std::optional<QUrl>& url)
{
    // QUrl keeps the scheme in lower case, so "HTTPS" in the source text passes this comparison.
    if (!url || !url->isValid() || url->scheme() != u"https" || url->host().isEmpty())
        return std::nullopt;
    return url;
}

VersionVerdict AppVersionInfo::verdict(QStringView currentVersion) const
{
    const std::optional<AppVersion> running = AppVersion::parse(currentVersion);
    // A running version that does not parse, such as "dev", is never asked to update.
    if (!running)
        return VersionVerdict::current();
    // The minimum comes before the latest and wins when they disagree: running 1.5.0 with minimum
    // 2.0.0 and latest 1.0.0 still requires the update. A minimum that does not parse is skipped
    // and the latest decides.
    if (const std::optional<AppVersion> lowest = AppVersion::parse(minimum); lowest && *running < *lowest)
        return VersionVerdict::updateRequired(updateURL);
    const std::optional<AppVersion> newest = AppVersion::parse(latest);
    // A build newer than the latest is current too, for example 1.10.0 against 1.9.9.
    if (!newest || *running >= *newest)
        return VersionVerdict::current();
    return VersionVerdict::updateAvailable(updateURL);
}

std::optional<UpdatePackage> UpdatePackage::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto version = requiredKey(object, Key::version, stringValue);
    const auto url = requiredKey(object, Key::url, urlValue);
    const auto sha256 = requiredKey(object, Key::sha256, stringValue);
    if (!version || !url || !sha256)
        return std::nullopt;
    return UpdatePackage{*version, *url, *sha256};
}

QJsonObject UpdatePackage::toJson() const
{
    return QJsonObject{{Key::version, version},
                       {Key::url, urlText(url)},
                       {Key::sha256, sha256}};
}

std::optional<AppVersionInfo> AppVersionInfo::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto minimum = requiredKey(object, Key::minimum, stringValue);
    const auto latest = requiredKey(object, Key::latest, stringValue);
    if (!minimum || !latest)
        return std::nullopt;
    AppVersionInfo info{*minimum, *latest, std::nullopt, std::nullopt};
    // The second key is not read once the first has failed; the partly filled `info` is then
    // dropped.
    if (!optionalKey(object, Key::updateURL, urlValue, info.updateURL)
        || !optionalKey(object, Key::package, UpdatePackage::fromJson, info.package))
        return std::nullopt;
    return info;
}

QJsonObject AppVersionInfo::toJson() const
{
    QJsonObject object{{Key::minimum, minimum}, {Key::latest, latest}};
    // An empty optional is left out of the object, which fromJson reads back as none.
    if (updateURL)
        object.insert(Key::updateURL, urlText(*updateURL));
    if (package)
        object.insert(Key::package, package->toJson());
    return object;
}

std::optional<VersionResponse> VersionResponse::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto mac = requiredKey(object, Key::mac, AppVersionInfo::fromJson);
    const auto iphone = requiredKey(object, Key::iphone, AppVersionInfo::fromJson);
    // Both platforms are needed, so an answer without "iphone" is refused even for a caller that
    // wants only the Mac entry.
    if (!mac || !iphone)
        return std::nullopt;
    return VersionResponse{*mac, *iphone};
}

QJsonObject VersionResponse::toJson() const
{
    return QJsonObject{{Key::mac, mac.toJson()}, {Key::iphone, iphone.toJson()}};
}

std::optional<VersionResponse> VersionResponse::decode(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Well-formed JSON can still be an array at the top, which is refused like a parse error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

QByteArray VersionResponse::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

} // namespace Halvorn
