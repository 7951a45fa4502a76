/*
 * Turns a text into an https origin and builds the addresses of fixed pages on it. fromString
 * trims the text, checks the scheme, cuts out the authority and lets authorityOf split it into
 * host and port; a QUrl is built only from parts that passed. Any failed check gives none instead
 * of a repaired address. The page methods all go through page, which puts a path on a copy of the
 * stored origin.
 */
#include "HalvornModel/SiteLinks.h"

#include "VersionCheckText.h"

#include <algorithm>

namespace Halvorn {
namespace {

bool isAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isUnreserved(char16_t c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelim(char16_t c)
{
    return QStringView(u"!$&'()*+,;=").contains(QChar(c));
}

// reg-name = *( unreserved / pct-encoded / sub-delims ), which also covers IPv4 addresses.
bool isRegName(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // An escape needs two more characters: in "a%4" the "%" is at 1 and 1 + 2 reaches the
            // size 3, so it is refused, while "%41" passes the bounds test and has its digits
            // checked.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1].unicode()) || !isHexDigit(text[i + 2].unicode()))
                return false;
            // Skips the two hex digits; the loop's own step then passes the "%".
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c))
            return false;
    }
    // An empty text gets here and passes, so the caller must refuse an empty host itself.
    return true;
}

// IP-literal = "[" ( IPv6address / IPvFuture ) "]"; the characters are checked here, the address itself
// when the URL is built.
bool isIPLiteral(QStringView text)
{
    // Fewer than three characters leaves nothing between the brackets, as in "[]".
    if (text.size() < 3 || text.front() != u'[' || text.back() != u']')
        return false;
    const QStringView inside = text.sliced(1, text.size() - 2);
    return std::all_of(inside.begin(), inside.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return isUnreserved(u) || isSubDelim(u) || u == u':';
    });
}

struct Authority {
    // A view into the text given to authorityOf, valid only as long as that text lives. An IP
    // literal keeps its brackets.
    QStringView host;
    std::optional<int> port;
};

// authority = [ userinfo "@" ] host [ ":" port ]; a user part of any kind is refused, so is a port that
// no URL can carry.
std::optional<Authority> authorityOf(QStringView text)
{
    if (text.contains(u'@'))
        return std::nullopt;
    Authority authority;
    QStringView portText;
    bool hasPort = false;
    // Brackets are handled first because an IPv6 address has colons of its own. "[::1]:8080" gives
    // the host "[::1]" and the port text "8080"; splitting at the first colon would cut the
    // address apart.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        authority.host = text.first(close + 1);
        const QStringView after = text.sliced(close + 1);
        if (!after.isEmpty()) {
            if (after.front() != u':')
                return std::nullopt;
            portText = after.sliced(1);
            hasPort = true;
        }
        if (!isIPLiteral(authority.host))
            return std::nullopt;
    } else {
        const qsizetype colon = text.indexOf(u':');
        authority.host = colon < 0 ? text : text.first(colon);
        if (colon >= 0) {
            portText = text.sliced(colon + 1);
            hasPort = true;
        }
        // Only the first colon splits, so in "a:1:2" the port text is "1:2" and fails the digit
        // check below.
        if (!isRegName(authority.host))
            return std::nullopt;
    }
    // port = *DIGIT: an empty port is allowed by the syntax and means none.
    if (hasPort && !portText.isEmpty()) {
        int port = 0;
        for (const QChar c : portText) {
            if (!isDigit(c.unicode()))
                return std::nullopt;
            port = port * 10 + (c.unicode() - u'0');
            // Tested after every digit, so the value is at most 65535 before the next
            // multiplication and a long run of digits cannot overflow the int. For "65536" the
            // last step gives 6553 * 10 + 6 and is refused.
            if (port > 65535)
                return std::nullopt;
        }
        authority.port = port;
    }
    return authority;
}

} // namespace

std::optional<SiteLinks> SiteLinks::fromString(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // A view into `text`, as are all the pieces cut from it below, until setHost takes its own
    // copy.
    const QStringView trimmed = detail::trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty())
        return std::nullopt;

    // The scheme is compared as written: a URL parser would lower-case it and let "HTTPS" through.
    const qsizetype colon = trimmed.indexOf(u':');
    if (colon < 0 || trimmed.first(colon) != u"https")
        return std::nullopt;
    QStringView rest = trimmed.sliced(colon + 1);
    if (!rest.startsWith(u"//"))
        return std::nullopt;
    rest = rest.sliced(2);

    // The authority ends at the first "/", "?" or "#", or at the end of the text. For
    // "example.com:8443/" that is index 16, which leaves "/" as the tail.
    const qsizetype authorityEnd = [&] {
        for (qsizetype i = 0; i < rest.size(); ++i) {
            if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#')
                return i;
        }
        return rest.size();
    }();
    // Whatever follows the authority is path, query or fragment; only an empty path or "/" is allowed.
    const QStringView tail = rest.sliced(authorityEnd);
    if (!tail.isEmpty() && tail != u"/")
        return std::nullopt;

    const std::optional<Authority> authority = authorityOf(rest.first(authorityEnd));
    if (!authority || authority->host.isEmpty())
        return std::nullopt;

    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    // The escapes are decoded first, and DecodedMode then takes the result literally, so a "%"
    // that comes out of the decoding is not decoded a second time.
    origin.setHost(QUrl::fromPercentEncoding(authority->host.toUtf8()), QUrl::DecodedMode);
    if (authority->port)
        origin.setPort(*authority->port);
    // setHost returns nothing, so a host it rejects shows only in the state of the URL. An address
    // such as "[1:2]" passes the character check in isIPLiteral and is caught here.
    if (!origin.isValid() || origin.host().isEmpty())
        return std::nullopt;
    return SiteLinks(std::move(origin));
}

QUrl SiteLinks::page(QLatin1StringView path) const
{
    // A copy, so that m_origin keeps its empty path and each page starts from the same origin.
    QUrl url = m_origin;
    // With a host present the path must begin with a slash, so the callers pass "help/apple-mail"
    // without one.
    url.setPath(QLatin1Char('/') + path);
    return url;
}

QUrl SiteLinks::privacy() const
{
    return page(QLatin1StringView("privacy"));
}

QUrl SiteLinks::terms() const
{
    return page(QLatin1StringView("terms"));
}

QUrl SiteLinks::support() const
{
    return page(QLatin1StringView("support"));
}

QUrl SiteLinks::help() const
{
    return page(QLatin1StringView("help"));
}

QUrl SiteLinks::fullDiskAccessHelp() const
{
    return page(QLatin1StringView("help/full-disk-access"));
}

QUrl SiteLinks::appleMailHelp() const
{
    return page(QLatin1StringView("help/apple-mail"));
}

} // namespace Halvorn
