#include "HalvornModel/Caps.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace Halvorn::Caps {

namespace {

std::unique_ptr<icu::BreakIterator> graphemeIterator(const QString& text, icu::UnicodeString& storage)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return nullptr;
    storage = icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    it->setText(storage);
    return it;
}

} // namespace

bool isWhitespaceOrNewline(char32_t c)
{
    // Unicode White_Space: the space separators, the line and paragraph separators, U+0009..U+000D and U+0085.
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

QString clip(const QString& text, int limit)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto codePointAt = [&](qsizetype i) { return text.at(i); };
    while (begin < end) {
        char32_t c = codePointAt(begin).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && begin + 1 < end && text.at(begin + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(begin), text.at(begin + 1));
            width = 2;
        }
        if (!isWhitespaceOrNewline(c))
            break;
        begin += width;
    }
    while (end > begin) {
        char32_t c = codePointAt(end - 1).unicode();
        qsizetype width = 1;
        if (QChar::isLowSurrogate(c) && end - 2 >= begin && text.at(end - 2).isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(end - 2), text.at(end - 1));
            width = 2;
        }
        if (!isWhitespaceOrNewline(c))
            break;
        end -= width;
    }
    const QString trimmed = text.mid(begin, end - begin);
    if (limit <= 0)
        return {};
    // A cluster is at least one UTF-16 unit, so a text no longer than the limit in units fits.
    if (trimmed.size() <= limit)
        return trimmed;

    icu::UnicodeString storage;
    auto it = graphemeIterator(trimmed, storage);
    if (!it)
        return trimmed.left(limit);
    int32_t position = it->first();
    for (int count = 0; count < limit; ++count) {
        position = it->next();
        if (position == icu::BreakIterator::DONE)
            return trimmed;
    }
    return trimmed.left(position);
}

int characterCount(const QString& text)
{
    icu::UnicodeString storage;
    auto it = graphemeIterator(text, storage);
    if (!it)
        return static_cast<int>(text.size());
    int count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

} // namespace Halvorn::Caps
