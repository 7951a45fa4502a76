/*
 * Judges a message by its list headers first, then by the values of two further fields, and last
 * by the sender's address, so mail without header fields can still be recognised.
 */
#include "HalvornReaders/AutomatedSender.h"

#include "MailText.h"

#include <array>

namespace Halvorn::EMLX {

namespace {

constexpr std::array<QStringView, 3> bulkPrecedences{u"bulk", u"list", u"junk"};
constexpr std::array<QStringView, 4> automatedLocalParts{u"noreply", u"no-reply", u"mailer-daemon", u"notifications"};

} // namespace

QString senderLocalPart(QStringView sender)
{
    QStringView address = sender;
    const qsizetype open = address.lastIndexOf(u'<');
    // The last "<" counts, so one inside a display name does no harm; without a closing ">" the
    // rest of the text is kept.
    if (open >= 0) {
        address = address.sliced(open + 1);
        const qsizetype close = address.indexOf(u'>');
        if (close >= 0)
            address = address.first(close);
    }
    // Text without "@" stays whole and serves as the local part.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at >= 0)
        address = address.first(at);
    return MailText::trimmed(address).toString().toLower();
}

bool isAutomated(const MIME::HeaderDictionary& headers, QStringView sender)
{
    // Keys are stored lower-cased, so lookups must be too; presence alone decides, whatever the
    // value.
    if (headers.contains(QStringLiteral("list-unsubscribe")) || headers.contains(QStringLiteral("list-id")))
        return true;

    const auto precedence = headers.constFind(QStringLiteral("precedence"));
    if (precedence != headers.cend()) {
        const QString value = MailText::trimmed(*precedence).toString().toLower();
        for (const QStringView bulk : bulkPrecedences) {
            if (value == bulk)
                return true;
        }
    }

    const auto autoSubmitted = headers.constFind(QStringLiteral("auto-submitted"));
    // Parameters are split off first, so "No; x=1" still counts as "no".
    if (autoSubmitted != headers.cend() && MIME::parseHeaderValue(*autoSubmitted).value != QLatin1String("no"))
        return true;

    const QString localPart = senderLocalPart(sender);
    for (const QStringView marker : automatedLocalParts) {
        // A marker may stand anywhere: "shop-noreply-7" matches "noreply".
        if (localPart.contains(marker))
            return true;
    }
    return false;
}

} // namespace Halvorn::EMLX
