#include "HalvornReaders/Html.h"

#include <array>
#include <string>
#include <string_view>

namespace Halvorn::MIME {

namespace {

using Scalars = std::u32string;
using ScalarView = std::u32string_view;

struct NamedReference {
    std::u32string_view name;
    std::u32string_view replacement;
};

// "nbsp" stands for a plain space: the text is folded for reading, not laid out.
constexpr std::array<NamedReference, 23> namedReferences{{
    {U"amp", U"&"},       {U"lt", U"<"},         {U"gt", U">"},        {U"quot", U"\""},
    {U"apos", U"'"},      {U"nbsp", U" "},       {U"ndash", U"\u2013"}, {U"mdash", U"\u2014"},
    {U"hellip", U"\u2026"}, {U"lsquo", U"\u2018"}, {U"rsquo", U"\u2019"}, {U"ldquo", U"\u201C"},
    {U"rdquo", U"\u201D"}, {U"bull", U"\u2022"},  {U"middot", U"\u00B7"}, {U"copy", U"\u00A9"},
    {U"reg", U"\u00AE"},  {U"trade", U"\u2122"}, {U"euro", U"\u20AC"},  {U"pound", U"\u00A3"},
    {U"shy", U""},        {U"zwnj", U""},        {U"zwj", U""},
}};

constexpr std::array<std::u32string_view, 4> skippedElements{U"head", U"style", U"script", U"title"};

constexpr std::array<std::u32string_view, 12> lineBreakElements{
    U"p", U"div", U"tr", U"li", U"h1", U"h2", U"h3", U"h4", U"h5", U"h6", U"blockquote", U"table"};

template <size_t N>
bool contains(const std::array<std::u32string_view, N>& names, ScalarView name)
{
    for (const auto& candidate : names) {
        if (candidate == name)
            return true;
    }
    return false;
}

char32_t asciiLower(char32_t c)
{
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Lone surrogates cannot be scalars; they read as the replacement character.
Scalars toScalars(QStringView text, qsizetype limit)
{
    Scalars scalars;
    scalars.reserve(static_cast<size_t>(std::min(text.size(), limit)));
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size && static_cast<qsizetype>(scalars.size()) < limit; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            scalars.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            scalars.push_back(0xFFFD);
        } else {
            scalars.push_back(u);
        }
    }
    return scalars;
}

QString fromScalars(ScalarView scalars)
{
    return QString::fromUcs4(scalars.data(), static_cast<qsizetype>(scalars.size()));
}

std::optional<Scalars> referenceValue(ScalarView name)
{
    Scalars lower(name);
    for (char32_t& c : lower)
        c = asciiLower(c);
    const ScalarView view(lower);

    const auto numeric = [](ScalarView digits, int base, size_t maximumDigits) -> std::optional<Scalars> {
        if (digits.empty() || digits.size() > maximumDigits)
            return std::nullopt;
        std::uint32_t value = 0;
        for (const char32_t c : digits) {
            int digit;
            if (c >= U'0' && c <= U'9')
                digit = static_cast<int>(c - U'0');
            else if (base == 16 && c >= U'a' && c <= U'f')
                digit = static_cast<int>(c - U'a') + 10;
            else
                return std::nullopt;
            value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        }
        if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        // A NUL would cut the stored text short; the reference stands for an unusable character.
        if (value == 0)
            value = 0xFFFD;
        return Scalars(1, static_cast<char32_t>(value));
    };

    if (view.starts_with(U"#x"))
        return numeric(view.substr(2), 16, 6);
    if (view.starts_with(U"#"))
        return numeric(view.substr(1), 10, 7);
    for (const NamedReference& reference : namedReferences) {
        if (reference.name == view)
            return Scalars(reference.replacement);
    }
    return std::nullopt;
}

Scalars decodeScalarEntities(ScalarView text)
{
    Scalars out;
    out.reserve(text.size());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const char32_t c = text[i];
        if (c != U'&') {
            out.push_back(c);
            ++i;
            continue;
        }
        const size_t searchEnd = std::min(size, i + 11);
        size_t semicolon = i + 1;
        while (semicolon < searchEnd && text[semicolon] != U';')
            ++semicolon;
        if (semicolon < searchEnd) {
            if (std::optional<Scalars> value = referenceValue(text.substr(i + 1, semicolon - i - 1))) {
                out += *value;
                i = semicolon + 1;
                continue;
            }
        }
        out.push_back(U'&');
        ++i;
    }
    return out;
}

size_t find(ScalarView text, ScalarView needle, size_t from)
{
    return from > text.size() ? ScalarView::npos : text.find(needle, from);
}

// The closing tag of a skipped element: "</" and the name, ASCII letters compared without regard to case.
size_t findClosingTag(ScalarView text, ScalarView name, size_t from)
{
    const size_t length = name.size() + 2;
    for (size_t i = find(text, U"</", from); i != ScalarView::npos; i = find(text, U"</", i + 1)) {
        if (text.size() - i < length)
            return ScalarView::npos;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = asciiLower(text[i + 2 + k]) == name[k];
        if (same)
            return i;
    }
    return ScalarView::npos;
}

} // namespace

QString htmlToText(QStringView html)
{
    const Scalars source = toScalars(html, htmlScalarLimit);
    const ScalarView text(source);
    const size_t size = text.size();
    Scalars out;
    out.reserve(size);
    size_t i = 0;
    while (i < size) {
        const char32_t c = text[i];
        if (c != U'<') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (text.substr(i, 4) == U"<!--") {
            const size_t end = find(text, U"-->", i + 4);
            if (end == ScalarView::npos)
                break;
            i = end + 3;
            continue;
        }
        size_t k = i + 1;
        const bool closing = k < size && text[k] == U'/';
        if (closing)
            ++k;
        const size_t nameStart = k;
        while (k < size && isAsciiAlphanumeric(text[k]))
            ++k;
        Scalars name(text.substr(nameStart, k - nameStart));
        for (char32_t& n : name)
            n = asciiLower(n);
        const size_t tagEnd = text.find(U'>', k);
        if (tagEnd == ScalarView::npos) {
            out.append(text.substr(i));
            break;
        }
        if (!closing && contains(skippedElements, name)) {
            const size_t closingTag = findClosingTag(text, name, tagEnd + 1);
            if (closingTag == ScalarView::npos)
                break;
            const size_t closingEnd = text.find(U'>', closingTag + 2 + name.size());
            if (closingEnd == ScalarView::npos)
                break;
            i = closingEnd + 1;
            continue;
        }
        if (name == U"br" || (closing && contains(lineBreakElements, name)))
            out.push_back(U'\n');
        i = tagEnd + 1;
    }
    return fromScalars(decodeScalarEntities(out));
}

QString decodeEntities(QStringView text)
{
    const Scalars scalars = toScalars(text, text.size());
    return fromScalars(decodeScalarEntities(scalars));
}

std::optional<QString> entityValue(QStringView name)
{
    const Scalars scalars = toScalars(name, name.size());
    if (std::optional<Scalars> value = referenceValue(scalars))
        return fromScalars(*value);
    return std::nullopt;
}

} // namespace Halvorn::MIME
