/*
 * Rewrites whole words of a text by a replacement table in one pass from left to right. Matches
 * are capitalised where a sentence starts, judged from the output built so far; other characters
 * are copied unchanged.
 */
#include "HalvornModel/PlatformWords.h"

namespace Halvorn::PlatformWords {

namespace {

// Digits and underscores count too, so a table word inside a longer identifier is left alone.
bool isWordCharacter(QChar character)
{
    return character.isLetterOrNumber() || character == u'_';
}

// At the start of the text, or after a sentence's full stop, question or exclamation mark and a blank.
bool startsSentence(const QString& text, qsizetype at)
{
    qsizetype before = at;
    while (before > 0 && text.at(before - 1).isSpace())
        --before;
    if (before == 0)
        return true;
    const QChar mark = text.at(before - 1);
    // The blank is required: in "a.b" the b starts no sentence, but in "Hi. b" it does.
    return before < at && (mark == u'.' || mark == u'?' || mark == u'!');
}

} // namespace

QString ours(const Replacement& replacement, bool sentenceStart)
{
    QString word = replacement.ours.toString();
    if (sentenceStart && !word.isEmpty())
        word[0] = word.at(0).toUpper();
    return word;
}

QString replaced(QStringView text)
{
    QString result;
    qsizetype at = 0;
    while (at < text.size()) {
        const Replacement* found = nullptr;
        // Only at the start of a word.
        if (at == 0 || !isWordCharacter(text.at(at - 1))) {
            // The first match wins, so a longer phrase must stand before a shorter one that begins
            // it.
            for (const Replacement& replacement : table) {
                const qsizetype end = at + replacement.original.size();
                if (text.mid(at).startsWith(replacement.original)
                    && (end >= text.size() || !isWordCharacter(text.at(end)))) {
                    found = &replacement;
                    break;
                }
            }
        }
        if (found) {
            result += ours(*found, startsSentence(result, result.size()));
            // Skips the whole match, so inserted words aren't searched again.
            at += found->original.size();
        } else {
            result += text.at(at);
            ++at;
        }
    }
    return result;
}

} // namespace Halvorn::PlatformWords
