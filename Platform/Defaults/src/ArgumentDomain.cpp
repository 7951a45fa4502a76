/*
 * Pairs each key on the command line with the argument after it and gives the value its kind.
 * parse does the pairing; parseValue tries Bool, integer, decimal and property-list element in
 * that order, then falls back to the text.
 */
#include "PlatformDefaults/ArgumentDomain.h"

#include "PlatformDefaults/PropertyList.h"

#include <QRegularExpression>

#include <cmath>

namespace Platform::ArgumentDomain {

namespace {

std::optional<PlistValue> plistElement(const QString& text)
{
    const QByteArray document = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">")
        + text.toUtf8() + QByteArrayLiteral("</plist>");
    return PropertyList::parse(document);
}

} // namespace

PlistValue parseValue(const QString& text)
{
    if (text == u"YES" || text == u"true")
        return true;
    if (text == u"NO" || text == u"false")
        return false;

    static const QRegularExpression integerText(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression decimalText(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    // Digits too large for 64 bits fail here and go on to the decimal pattern, so
    // "9223372036854775808" becomes a Real.
    if (integerText.match(text).hasMatch()) {
        bool ok = false;
        const qint64 integer = text.toLongLong(&ok);
        if (ok)
            return integer;
    }
    if (decimalText.match(text).hasMatch()) {
        bool ok = false;
        const double real = text.toDouble(&ok);
        if (ok && std::isfinite(real))
            return real;
    }
    if (text.startsWith(u'<')) {
        if (auto element = plistElement(text))
            return *element;
    }
    return text;
}

PlistValue::Dictionary parse(const QStringList& arguments)
{
    PlistValue::Dictionary domain;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.size() < 2 || argument.at(0) != u'-' || argument.at(1) == u'-')
            continue;
        // A key given twice keeps its last value.
        domain.insert(argument.mid(1), parseValue(arguments.at(i + 1)));
        // Steps over the value so it is not taken for a key: "-a -b c" stores "-b" under "a" and
        // passes over "c".
        ++i;
    }
    return domain;
}

} // namespace Platform::ArgumentDomain
