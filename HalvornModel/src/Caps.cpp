#include "HalvornModel/Caps.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace Halvorn::Caps {

namespace {

// One iterator per thread, set to a new text for each use: making one costs more than clipping a
// whole message with it. The text it was last set to may be gone; it is only read after the next set.
struct GraphemeIterator {
    std::unique_ptr<icu::BreakIterator> iterator;
    icu::UnicodeString text;
};

icu::BreakIterator* graphemeIterator(const QString& text)
{
    thread_local GraphemeIterator shared = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return GraphemeIterator{U_FAILURE(status) ? nullptr : std::move(it), {}};
    }();
    if (!shared.iterator)
        return nullptr;
    shared.text.setTo(false, reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    shared.iterator->setText(shared.text);
    return shared.iterator.get();
}

// Whether the first `count` units of `text` are each a cluster of their own and the unit after them
// starts a new one: no unit is a surrogate, a CR, or of a kind that may join its neighbour (Hangul
// jamo and syllables, extending and spacing marks, joiners, prepended marks). Most text is like that,
// and this check costs far less than walking the clusters.
bool unitsAreClusters(const QString& text, qsizetype count)
{
    const QChar* data = text.constData();
    for (qsizetype i = 0; i <= count && i < text.size(); ++i) {
        const char16_t u = data[i].unicode();
        if (u < 0x300) {
            if (u == u'\r')
                return false;
            continue;
        }
        if (QChar::isSurrogate(u))
            return false;
        const auto kind = u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (kind != U_GCB_OTHER && kind != U_GCB_CONTROL && kind != U_GCB_LF)
            return false;
    }
    return true;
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
    return prefix(text.mid(begin, end - begin), limit);
}

QString prefix(const QString& text, int limit)
{
    if (limit <= 0)
        return {};
    // A cluster is at least one UTF-16 unit, so a text no longer than the limit in units fits.
    if (text.size() <= limit)
        return text;

    if (unitsAreClusters(text, limit))
        return text.left(limit);

    icu::BreakIterator* it = graphemeIterator(text);
    if (!it)
        return text.left(limit);
    int32_t position = it->first();
    for (int count = 0; count < limit; ++count) {
        position = it->next();
        if (position == icu::BreakIterator::DONE)
            return text;
    }
    return text.left(position);
}

int characterCount(const QString& text)
{
    icu::BreakIterator* it = graphemeIterator(text);
    if (!it)
        return static_cast<int>(text.size());
    int count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

} // namespace Halvorn::Caps
