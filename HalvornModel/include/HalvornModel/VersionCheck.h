#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroFwd>

#include <optional>

namespace Halvorn {

// The outcome of comparing the running version with one platform's entry of the version document.
// `current` never carries a URL; the other two carry the entry's update page, which may be absent.
class VersionVerdict {
public:
    enum class Kind { updateAvailable, updateRequired, current };

    static VersionVerdict updateAvailable(std::optional<QUrl> url) { return {Kind::updateAvailable, std::move(url)}; }
    static VersionVerdict updateRequired(std::optional<QUrl> url) { return {Kind::updateRequired, std::move(url)}; }
    static VersionVerdict current() { return {Kind::current, std::nullopt}; }

    Kind kind() const { return m_kind; }
    const std::optional<QUrl>& url() const { return m_url; }

    friend bool operator==(const VersionVerdict&, const VersionVerdict&) = default;

private:
    VersionVerdict(Kind kind, std::optional<QUrl> url) : m_kind(kind), m_url(std::move(url)) {}

    Kind m_kind;
    std::optional<QUrl> m_url;
};

// The update page a screen may offer the user to open: a valid https address with a host. Any other
// address (plain http, a file, another program's scheme, no host) counts as none, so no button leads
// anywhere but a web page.
std::optional<QUrl> offeredUpdateURL(const std::optional<QUrl>& url);

// The JSON of the version document: keys exactly as the field names, unknown keys ignored, absent
// optionals left out when written and taken as none when read (so is null). Reading is all or nothing:
// a missing required key, a value of the wrong type or a URL that does not parse gives none for the
// whole value.

// One downloadable build: the archive at `url`, its version text and its SHA-256 digest in lower-case hex.
struct UpdatePackage {
    QString version;
    QUrl url;
    QString sha256;

    static std::optional<UpdatePackage> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    friend bool operator==(const UpdatePackage&, const UpdatePackage&) = default;
};

// One platform's entry: the lowest version still allowed, the newest published one, where the user
// gets it and the package of the newest version.
struct AppVersionInfo {
    QString minimum;
    QString latest;
    std::optional<QUrl> updateURL;
    std::optional<UpdatePackage> package;

    // The running version against this entry. A running version that does not parse is `current`; below
    // a parsable `minimum` it is `updateRequired`; below a parsable `latest` it is `updateAvailable`;
    // otherwise `current`.
    VersionVerdict verdict(QStringView currentVersion) const;

    static std::optional<AppVersionInfo> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    friend bool operator==(const AppVersionInfo&, const AppVersionInfo&) = default;
};

// The whole document published at "v1/version" under the API base URL.
struct VersionResponse {
    AppVersionInfo mac;
    AppVersionInfo iphone;

    static std::optional<VersionResponse> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    // The body as it comes from the server: one JSON object, nothing after it.
    static std::optional<VersionResponse> decode(const QByteArray& body);
    QByteArray encode() const;

    friend bool operator==(const VersionResponse&, const VersionResponse&) = default;
};

// Where the version document comes from. A fetch never throws: every failure is none.
class VersionSource {
public:
    virtual ~VersionSource() = default;
    virtual QCoro::Task<std::optional<VersionResponse>> fetch() = 0;
};

} // namespace Halvorn
