#include <HalvornModel/PlatformWords.h>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <set>
#include <utility>

namespace {

using namespace Halvorn;

// One string literal of a source, adjacent literals joined as the compiler joins them.
struct SourceLiteral {
    QString file;
    int line = 0;
    QString text;
};

// The string literals of a C++ source, comments and character literals skipped.
std::vector<SourceLiteral> stringLiterals(const QString& file, const QString& source)
{
    std::vector<SourceLiteral> found;
    int line = 1;
    bool joinable = false; // only blanks since the last literal ended
    qsizetype at = 0;
    const auto advance = [&](qsizetype to) {
        for (; at < to && at < source.size(); ++at)
            if (source.at(at) == u'\n')
                ++line;
    };
    while (at < source.size()) {
        const QChar c = source.at(at);
        if (source.mid(at, 2) == u"//") {
            advance(source.indexOf(u'\n', at) < 0 ? source.size() : source.indexOf(u'\n', at));
            continue;
        }
        if (source.mid(at, 2) == u"/*") {
            const qsizetype end = source.indexOf(u"*/", at + 2);
            advance(end < 0 ? source.size() : end + 2);
            continue;
        }
        if (c == u'\'') {
            // A digit separator inside a number, else a character literal (with its u, U, L or u8).
            qsizetype token = at;
            while (token > 0 && (source.at(token - 1).isLetterOrNumber() || source.at(token - 1) == u'\''))
                --token;
            if (token < at && source.at(token).isDigit()) {
                ++at;
                continue;
            }
        }
        if (c == u'\'') {
            qsizetype end = at + 1;
            while (end < source.size() && source.at(end) != u'\'')
                end += source.at(end) == u'\\' ? 2 : 1;
            advance(end + 1);
            joinable = false;
            continue;
        }
        if (c == u'R' && source.mid(at, 2) == u"R\"") {
            const qsizetype open = source.indexOf(u'(', at);
            const QString delimiter = u')' + source.mid(at + 2, open - at - 2) + u'"';
            const qsizetype close = source.indexOf(delimiter, open);
            const int startLine = line;
            const QString text = source.mid(open + 1, close - open - 1);
            advance(close + delimiter.size());
            found.push_back({file, startLine, text});
            joinable = true;
            continue;
        }
        if (c == u'"') {
            qsizetype end = at + 1;
            QString text;
            while (end < source.size() && source.at(end) != u'"') {
                if (source.at(end) == u'\\' && end + 1 < source.size()) {
                    text += source.mid(end, 2);
                    end += 2;
                } else {
                    text += source.at(end++);
                }
            }
            if (joinable && !found.empty())
                found.back().text += text;
            else
                found.push_back({file, line, text});
            advance(end + 1);
            joinable = true;
            continue;
        }
        if (!c.isSpace() && !(joinable && (c == u'u' || c == u'U' || c == u'L' || c == u'8')))
            joinable = false;
        advance(at + 1);
    }
    return found;
}

// Escapes written in the sources stand for the characters the texts show.
QString unescaped(const QString& literal)
{
    static const QRegularExpression escape(QStringLiteral(R"(\\u([0-9A-Fa-f]{4}))"));
    QString text = literal;
    QRegularExpressionMatch match;
    while ((match = escape.match(text)).hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(), QChar(match.captured(1).toUShort(nullptr, 16)));
    return text;
}

// Literals that name another platform's parts without being shown: identifiers, stored keys and names
// of the other platform's own things, with the file they belong to.
const std::set<std::pair<QString, QString>> notShown{
    // The accessibility identifier of the phone line, kept for the tools that find it by it.
    {QStringLiteral("AXID.h"), QStringLiteral("onboarding.iPhoneLine")},
    // The stored name of the cloud connection and the cloud container's identifier.
    {QStringLiteral("Connection.h"), QStringLiteral("iCloud")},
    {QStringLiteral("AppModel.h"), QStringLiteral("iCloud.com.halvorn.app")},
};

// The folders with the sources of the shipped program: every module's own sources and headers.
QStringList shippedSources()
{
    const QString root = QStringLiteral(HALVORN_SOURCE_DIR);
    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    static const QRegularExpression excluded(
        QStringLiteral("/(build[^/]*|tests|testing|bench|fuzz|scripts|TestSupport|node_modules|\\.git)/"));
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size());
        if (!relative.contains(excluded) && !relative.endsWith(QStringLiteral("/PlatformWords.h")))
            files.push_back(path);
    }
    return files;
}

TEST(PlatformWords, NoShownTextOfTheSourcesNamesAnotherPlatform)
{
    static const QRegularExpression original(
        QStringLiteral(R"(\b(Mac|macOS|Finder|iCloud|iPhone)\b|System Settings|[Mm]enu bar|[Mm]enu-bar)"));
    const QStringList files = shippedSources();
    ASSERT_GT(files.size(), 100) << "the sources are where the build says";
    QStringList named;
    for (const QString& path : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString name = path.section(u'/', -1);
        for (const SourceLiteral& literal : stringLiterals(path, QString::fromUtf8(file.readAll()))) {
            const QString text = unescaped(literal.text);
            if (text.contains(original) && !notShown.contains({name, text}))
                named.push_back(QStringLiteral("%1:%2: \"%3\"").arg(path.mid(sizeof(HALVORN_SOURCE_DIR)), QString::number(literal.line), text));
        }
    }
    EXPECT_EQ(named.join(u'\n').toStdString(), "");
}

TEST(PlatformWords, TheScanFindsLiteralsJoinedOverLinesAndSkipsComments)
{
    const auto literals = stringLiterals(
        QStringLiteral("x.cpp"),
        QStringLiteral("// \"this Mac\" in a comment\nauto a = QStringLiteral(\"It lives in the menu \"\n"
                       "    \"bar.\"); /* \"Finder\" */ char c = '\"'; int n = 0x1'0F'000; auto q = u'\"'; auto b = u\"iPhone\";\n"));
    ASSERT_EQ(literals.size(), 2u);
    EXPECT_EQ(literals[0].text, QStringLiteral("It lives in the menu bar."));
    EXPECT_EQ(literals[0].line, 2);
    EXPECT_EQ(literals[1].text, QStringLiteral("iPhone"));
    EXPECT_EQ(literals[1].line, 3);
}

// Texts as first written, and as they read here.
struct Rewording {
    const char16_t* original;
    const char16_t* here;
};

class PlatformWordsTable : public ::testing::TestWithParam<Rewording> {};

TEST_P(PlatformWordsTable, SaysEachWordWithOurs)
{
    EXPECT_EQ(PlatformWords::replaced(QStringView(GetParam().original)).toStdString(),
              QString::fromUtf16(GetParam().here).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlatformWordsTable,
    ::testing::Values(
        Rewording{u"Halvorn now looks for new messages about once an hour while this Mac is awake. It lives in the menu bar.",
                  u"Halvorn now looks for new messages about once an hour while this computer is awake. It lives in the tray."},
        Rewording{u"Halvorn needs Full Disk Access to read Messages and Mail on this Mac. macOS asks you to turn it on yourself.",
                  u"Halvorn needs Full Disk Access to read Messages and Mail on this computer. Your system asks you to turn it on "
                  u"yourself."},
        Rewording{u"Names and busy times are sent with the other text to the AI model, as step 1 explains. macOS asks once for each.",
                  u"Names and busy times are sent with the other text to the AI model, as step 1 explains. Halvorn asks once for "
                  u"each."},
        Rewording{u"Click Open System Settings.", u"Click Open Halvorn's guide."},
        Rewording{u"System Settings \u203A Privacy & Security \u203A Full Disk Access",
                  u"Halvorn's guide \u203A Reading Messages and Mail"},
        Rewording{u"Show in Finder", u"Show in Files"},
        Rewording{u"No calendars. To plan around your events, allow Calendar in System Settings \u2192 Privacy & Security "
                  u"\u2192 Calendars.",
                  u"No calendars. To plan around your events, allow Calendar in Halvorn's guide \u2192 Reading Calendars."},
        Rewording{u"iCloud and iPhone", u"Cloud database and phone"},
        Rewording{u"Sign in to iCloud", u"Sign in to your sync server"},
        Rewording{u"Halvorn keeps your tasks in your own iCloud, so they reach your iPhone. Sign in to iCloud in System Settings.",
                  u"Halvorn keeps your tasks in your own cloud database, so they reach your phone. Sign in to your sync server "
                  u"in Halvorn's guide."},
        Rewording{u"Get the iPhone app on the App Store", u"Get the phone app on the App Store"},
        // Only whole words: the sources Halvorn reads keep their names.
        Rewording{u"Open Messages and sign in to iMessage. Apple Mail on a MacBook.",
                  u"Open Messages and sign in to iMessage. Apple Mail on a MacBook."}));

} // namespace
