#include "HalvornReaders/Html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Halvorn::MIME {

namespace {

// The markup is read as UTF-16 in which every unit of a surrogate pair stays beside its partner. The
// characters that shape it ("<", ">", "&", ";", names and digits) are all ASCII and never occur inside
// a pair, so finding them unit by unit finds what a reading by Unicode scalars finds.
using Units = std::u16string_view;

struct NamedReference {
    Units name;
    Units replacement;
};

// "nbsp" stands for a plain space: the text is folded for reading, not laid out.
constexpr std::array<NamedReference, 23> namedReferences{{
    {u"amp", u"&"},       {u"lt", u"<"},         {u"gt", u">"},        {u"quot", u"\""},
    {u"apos", u"'"},      {u"nbsp", u" "},       {u"ndash", u"\u2013"}, {u"mdash", u"\u2014"},
    {u"hellip", u"\u2026"}, {u"lsquo", u"\u2018"}, {u"rsquo", u"\u2019"}, {u"ldquo", u"\u201C"},
    {u"rdquo", u"\u201D"}, {u"bull", u"\u2022"},  {u"middot", u"\u00B7"}, {u"copy", u"\u00A9"},
    {u"reg", u"\u00AE"},  {u"trade", u"\u2122"}, {u"euro", u"\u20AC"},  {u"pound", u"\u00A3"},
    {u"shy", u""},        {u"zwnj", u""},        {u"zwj", u""},
}};
constexpr size_t longestReferenceName = 6;

constexpr std::array<Units, 4> skippedElements{u"head", u"style", u"script", u"title"};

constexpr std::array<Units, 12> lineBreakElements{
    u"p", u"div", u"tr", u"li", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"blockquote", u"table"};

// A reference's ";" lies at most this many units after its "&"; further away the "&" stays.
constexpr size_t referenceWindow = 11;

template <size_t N>
bool contains(const std::array<Units, N>& names, Units name)
{
    for (const auto& candidate : names) {
        if (candidate == name)
            return true;
    }
    return false;
}

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool isAsciiAlphanumeric(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The first `limit` scalars of `text`: a view of the text itself, or of `repaired` when the text
// holds lone surrogates, which cannot be scalars and read as the replacement character.
Units wellFormed(QStringView text, qsizetype limit, std::u16string& repaired)
{
    const char16_t* const in = text.utf16();
    const size_t size = static_cast<size_t>(text.size());
    const size_t units = std::min(size, static_cast<size_t>(limit));
    // Up to the first surrogate, every unit is a scalar. Surrogates are rare, so they are looked for
    // eight units at a time: a lane of a word is a surrogate when its top five bits are 11011.
    constexpr std::uint64_t high = 0x8000'8000'8000'8000;
    constexpr std::uint64_t low = 0x7FFF'7FFF'7FFF'7FFF;
    const auto hasSurrogate = [](std::uint64_t word) {
        const std::uint64_t x = (word & 0xF800'F800'F800'F800) ^ 0xD800'D800'D800'D800;
        // Bit 15 of a lane stays clear only where the lane is zero; no lane's sum reaches the next.
        return ((((x & low) + low) | x) & high) != high;
    };
    size_t i = 0;
    while (i + 8 <= units) {
        std::uint64_t first;
        std::uint64_t second;
        std::memcpy(&first, in + i, sizeof first);
        std::memcpy(&second, in + i + 4, sizeof second);
        if (hasSurrogate(first) || hasSurrogate(second))
            break;
        i += 8;
    }
    while (i < units && !QChar::isSurrogate(in[i]))
        ++i;
    if (i == units)
        return Units(in, units);
    qsizetype scalars = static_cast<qsizetype>(i);
    bool lone = false;
    while (i < size && scalars < limit) {
        const char16_t u = in[i];
        if (!QChar::isSurrogate(u)) {
            ++i;
        } else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            i += 2;
        } else {
            lone = true;
            break;
        }
        ++scalars;
    }
    if (!lone)
        return Units(in, i);
    repaired.reserve(std::min(size, static_cast<size_t>(limit) * 2));
    repaired.assign(in, i);
    while (i < size && scalars < limit) {
        const char16_t u = in[i];
        if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            repaired.push_back(u);
            repaired.push_back(in[i + 1]);
            i += 2;
        } else {
            repaired.push_back(QChar::isSurrogate(u) ? char16_t(0xFFFD) : u);
            ++i;
        }
        ++scalars;
    }
    return repaired;
}

// Where `c` next occurs in `text` at or after `from`, or npos; Qt's search reads many units at a time.
size_t find(Units text, char16_t c, size_t from)
{
    if (from >= text.size())
        return Units::npos;
    const qsizetype at = QStringView(text.data(), static_cast<qsizetype>(text.size())).indexOf(QChar(c), static_cast<qsizetype>(from));
    return at < 0 ? Units::npos : static_cast<size_t>(at);
}

size_t find(Units text, Units needle, size_t from)
{
    return from > text.size() ? Units::npos : text.find(needle, from);
}

// The replacement of one reference: at most a surrogate pair.
struct Replacement {
    std::array<char16_t, 2> units{};
    size_t length = 0;
};

std::optional<Replacement> referenceValue(Units name)
{
    Replacement result;
    if (!name.empty() && name[0] == u'#') {
        const bool hexadecimal = name.size() >= 2 && asciiLower(name[1]) == u'x';
        const size_t start = hexadecimal ? 2 : 1;
        const size_t maximumDigits = hexadecimal ? 6 : 7;
        const size_t digits = name.size() - start;
        if (digits == 0 || digits > maximumDigits)
            return std::nullopt;
        std::uint32_t value = 0;
        for (size_t k = start; k < name.size(); ++k) {
            const char16_t c = asciiLower(name[k]);
            std::uint32_t digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (hexadecimal && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else
                return std::nullopt;
            value = value * (hexadecimal ? 16 : 10) + digit;
        }
        if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        // A NUL would cut the stored text short; the reference stands for an unusable character.
        if (value == 0)
            value = 0xFFFD;
        if (QChar::requiresSurrogates(value)) {
            result.units = {QChar::highSurrogate(value), QChar::lowSurrogate(value)};
            result.length = 2;
        } else {
            result.units[0] = static_cast<char16_t>(value);
            result.length = 1;
        }
        return result;
    }
    if (name.size() > longestReferenceName)
        return std::nullopt;
    std::array<char16_t, longestReferenceName> lower{};
    for (size_t k = 0; k < name.size(); ++k)
        lower[k] = asciiLower(name[k]);
    const Units lowered(lower.data(), name.size());
    for (const NamedReference& reference : namedReferences) {
        if (reference.name == lowered) {
            std::copy(reference.replacement.begin(), reference.replacement.end(), result.units.begin());
            result.length = reference.replacement.size();
            return result;
        }
    }
    return std::nullopt;
}

// Decodes the references of `text` where it lies and gives its new length. A reference takes at
// least three units more than its replacement, so the text never outgrows the room it had.
size_t decodeReferencesInPlace(char16_t* text, size_t size)
{
    const Units view(text, size);
    size_t o = 0;
    size_t i = 0;
    while (i < size) {
        size_t ampersand = find(view, u'&', i);
        if (ampersand == Units::npos)
            ampersand = size;
        if (o != i)
            std::memmove(text + o, text + i, (ampersand - i) * sizeof(char16_t));
        o += ampersand - i;
        i = ampersand;
        if (i >= size)
            break;
        const size_t searchEnd = std::min(size, i + referenceWindow);
        size_t semicolon = i + 1;
        while (semicolon < searchEnd && text[semicolon] != u';')
            ++semicolon;
        if (semicolon < searchEnd) {
            if (const std::optional<Replacement> value = referenceValue(view.substr(i + 1, semicolon - i - 1))) {
                for (size_t k = 0; k < value->length; ++k)
                    text[o++] = value->units[k];
                i = semicolon + 1;
                continue;
            }
        }
        text[o++] = u'&';
        ++i;
    }
    return o;
}

// The closing tag of a skipped element: "</" and the name, ASCII letters compared without regard to case.
size_t findClosingTag(Units text, Units name, size_t from)
{
    const size_t length = name.size() + 2;
    for (size_t i = find(text, u"</", from); i != Units::npos; i = find(text, u"</", i + 1)) {
        if (text.size() - i < length)
            return Units::npos;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = asciiLower(text[i + 2 + k]) == name[k];
        if (same)
            return i;
    }
    return Units::npos;
}

QString fromUnits(Units text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

} // namespace

QString htmlToText(QStringView html)
{
    std::u16string repaired;
    const Units text = wellFormed(html, htmlScalarLimit, repaired);
    const size_t size = text.size();
    // Markup only ever gives way to less text (a line break in place of a whole tag), so the text
    // fits in the markup's length.
    QString result(static_cast<qsizetype>(size), Qt::Uninitialized);
    char16_t* const first = reinterpret_cast<char16_t*>(result.data());
    char16_t* o = first;
    const auto append = [&o](Units run) {
        std::memcpy(o, run.data(), run.size() * sizeof(char16_t));
        o += run.size();
    };
    std::u16string name;
    size_t i = 0;
    while (i < size) {
        size_t open = find(text, u'<', i);
        if (open == Units::npos)
            open = size;
        append(text.substr(i, open - i));
        i = open;
        if (i >= size)
            break;
        if (text.substr(i, 4) == u"<!--") {
            const size_t end = find(text, u"-->", i + 4);
            if (end == Units::npos)
                break;
            i = end + 3;
            continue;
        }
        size_t k = i + 1;
        const bool closing = k < size && text[k] == u'/';
        if (closing)
            ++k;
        const size_t nameStart = k;
        while (k < size && isAsciiAlphanumeric(text[k]))
            ++k;
        name.assign(text.substr(nameStart, k - nameStart));
        for (char16_t& n : name)
            n = asciiLower(n);
        const size_t tagEnd = find(text, u'>', k);
        if (tagEnd == Units::npos) {
            append(text.substr(i));
            break;
        }
        if (!closing && contains(skippedElements, name)) {
            const size_t closingTag = findClosingTag(text, name, tagEnd + 1);
            if (closingTag == Units::npos)
                break;
            const size_t closingEnd = find(text, u'>', closingTag + 2 + name.size());
            if (closingEnd == Units::npos)
                break;
            i = closingEnd + 1;
            continue;
        }
        if (name == u"br" || (closing && contains(lineBreakElements, name)))
            *o++ = u'\n';
        i = tagEnd + 1;
    }
    result.truncate(static_cast<qsizetype>(decodeReferencesInPlace(first, static_cast<size_t>(o - first))));
    return result;
}

QString decodeEntities(QStringView text)
{
    std::u16string repaired;
    QString result = fromUnits(wellFormed(text, text.size(), repaired));
    result.truncate(static_cast<qsizetype>(
        decodeReferencesInPlace(reinterpret_cast<char16_t*>(result.data()), static_cast<size_t>(result.size()))));
    return result;
}

std::optional<QString> entityValue(QStringView name)
{
    std::u16string repaired;
    if (const std::optional<Replacement> value = referenceValue(wellFormed(name, name.size(), repaired)))
        return fromUnits(Units(value->units.data(), value->length));
    return std::nullopt;
}

} // namespace Halvorn::MIME
