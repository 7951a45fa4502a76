#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace Halvorn {

// The origin of the product's web site and the pages the application links to. The origin is always
// "https", a non-empty host and the configured port if there was one, with no path, query, fragment or
// user part; the only way to get a value is fromString, which guarantees that.
class SiteLinks {
public:
    // The configured text, trimmed of white space and line breaks, read as an RFC 3986 URI. Refused
    // (none, silently): no text, an empty one, a scheme other than exactly "https" as written, no host, a
    // path other than "" or "/", or any query, fragment or user part, even an empty one.
    static std::optional<SiteLinks> fromString(const std::optional<QString>& text);

    const QUrl& origin() const { return m_origin; }

    QUrl privacy() const;
    QUrl terms() const;
    QUrl support() const;
    QUrl help() const;
    QUrl fullDiskAccessHelp() const;
    QUrl appleMailHelp() const;

    friend bool operator==(const SiteLinks&, const SiteLinks&) = default;

private:
    explicit SiteLinks(QUrl origin) : m_origin(std::move(origin)) {}
    QUrl page(QLatin1StringView path) const;

    QUrl m_origin;
};

} // namespace Halvorn
