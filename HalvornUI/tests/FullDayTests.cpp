/*
 * Fills a store with a working day, shows a Halvorn screen over it in a test harness and checks
 * what the widgets drew: that texts fit, that plan words stay whole or are cut with an ellipsis,
 * and that Tab moves the focus ring. Data runs from dayLanguages through seedDay, or from the demo
 * alone, into the store's context, and reaches the screen through the harness's environment
 * together with a fixed time. The harness must settle before widths, drawn lines or focus are
 * read. Tests that depend on a language set the process-wide default QLocale before they build the
 * view.
 */
#include "BerlinLocale.h"
#include "TextFit.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/StatusBanner.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/now/NowView.h"
#include "HalvornUI/review/ReviewView.h"
#include "HalvornUI/tasks/TasksView.h"

#include <HalvornModel/DemoData.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::View::ColorScheme;

namespace {

// A working day in one language: the tasks' and slots' own words come from the user's messages, so
// they are in the user's language whatever the interface's.
struct DayLanguage {
    const char* name;
    const char* locale;
    Qt::LayoutDirection direction;
    // One title for each row of `starts` in seedDay, in the same order: nine in each language. The
    // loop there counts the titles, so a tenth title without a tenth row would read past the
    // array.
    std::vector<QString> slotTitles;
};

// Built on the first call and kept until the program ends, so references into the list stay valid.
// Tests find a language by its index: FullDayCase stores one, and the test of cut words takes
// index 1 for German, so a new language belongs at the end.
const std::vector<DayLanguage>& dayLanguages()
{
    static const std::vector<DayLanguage> languages{
        {"english", "en_GB", Qt::LeftToRight,
         {"Stand-up with the design team about the spring launch", "Walk to the print shop",
          "Send the signed contract to Harriet before her board meets this afternoon",
          "Revised quote for Elena with the new delivery dates and the discount she asked about",
          "Lunch", "Reply to Sam about the workshop agenda and the room booking",
          "Review the insurance renewal and compare it with last year's cover and price",
          "Call the venue", "Plan tomorrow and tidy the inbox before leaving"}},
        {"german", "de_DE", Qt::LeftToRight,
         {"Abstimmung mit dem Designteam zur Frühjahrskampagne", "Fußweg zur Druckerei",
          "Den unterschriebenen Vertrag an Harriet schicken, bevor ihr Vorstand heute Nachmittag tagt",
          "Überarbeitetes Angebot für Elena mit den neuen Lieferterminen und dem gewünschten Rabatt",
          "Mittagessen", "Sam wegen der Workshop-Tagesordnung und der Raumbuchung antworten",
          "Die Verlängerung der Betriebshaftpflichtversicherung prüfen und mit dem Vorjahr vergleichen",
          "Veranstaltungsort anrufen", "Den morgigen Tag planen und den Posteingang aufräumen"}},
        {"japanese", "ja_JP", Qt::LeftToRight,
         {"春のキャンペーンについてデザインチームと打ち合わせ", "印刷所まで歩く",
          "取締役会の前に署名済みの契約書をハリエットさんに送る", "新しい納期と値引きを反映した見積書をエレナさんに送る", "昼食",
          "ワークショップの議題と会議室の予約についてサムさんに返信する", "保険の更新内容を確認して昨年の補償と料金を比べる",
          "会場に電話する", "明日の予定を立てて受信箱を整理する"}},
        {"hebrew", "he_IL", Qt::RightToLeft,
         {"פגישה עם צוות העיצוב על קמפיין האביב", "הליכה לבית הדפוס", "לשלוח להרייט את החוזה החתום לפני ישיבת הדירקטוריון אחר הצהריים",
          "הצעת מחיר מעודכנת לאלנה עם מועדי המסירה החדשים וההנחה שביקשה", "ארוחת צהריים",
          "לענות לסאם על סדר היום של הסדנה ועל הזמנת החדר", "לבדוק את חידוש הביטוח ולהשוות לכיסוי ולמחיר של השנה שעברה",
          "להתקשר למקום האירוע", "לתכנן את מחר ולסדר את תיבת הדואר"}},
    };
    return languages;
}

// The demo's tasks and, in place of its plan, nine slots of the language from 08:30 on the day of `now`.
void seedDay(Platform::Store::Context& context, const DayLanguage& language, Platform::Date now)
{
    DemoData::seed(context, marchAt(9, 50), berlin);
    for (const auto& slot : context.fetch<PlanSlot>())
        context.remove(slot);
    // The key comes from `now` but the slot times from marchAt, so `now` has to fall on marchAt's
    // day, or the slots would be filed under another one.
    const QString today = DemoData::dayKey(now, berlin);
    // Start hour and minute, then end hour and minute: {12, 30, 13, 5} is 12:30 to 13:05. With the
    // clock at 13:10 that slot has just ended and the next, at 14:00, has not begun, so the screen
    // has both past and coming rows to show. Rows are in time order and do not overlap.
    const int starts[][4] = {{8, 30, 9, 0}, {9, 0, 9, 20}, {9, 30, 11, 0}, {11, 0, 12, 0}, {12, 30, 13, 5},
                             {14, 0, 14, 30}, {14, 45, 15, 45}, {16, 0, 16, 15}, {16, 30, 17, 15}};
    for (std::size_t i = 0; i < language.slotTitles.size(); ++i) {
        const int* t = starts[i];
        // The last argument is true only for the second slot, which is the walk to the print shop
        // in each language. Nothing is saved here: callers save the context themselves.
        context.insert(PlanSlot::make(today, std::nullopt, language.slotTitles[i], marchAt(t[0], t[1]), marchAt(t[2], t[3]), i == 1));
    }
}

struct FullDayCase {
    std::size_t language;
    Platform::View::TypeSize size;
    ColorScheme scheme;
};

class FullDay : public ::testing::TestWithParam<FullDayCase> {};

// Nine slots from 08:30, the day at 13:10: four behind (dimmed), one next at 14:00, later ones after
// it; the Mac reports two problems and a replan waits.
TEST_P(FullDay, RendersEveryTextWithItsGlyphsInsideItsWidget)
{
    const FullDayCase& c = GetParam();
    const DayLanguage& language = dayLanguages()[c.language];
    BerlinLocale berlinLocale;
    QLocale::setDefault(QLocale(QString::fromLatin1(language.locale)));
    const Platform::Date now = marchAt(13, 10);
    // True for sizes other than TypeSize::large, so here it marks the accessibility3 cases, not
    // the enum value of that name. They get a harness 4200 high instead of 1900, and "-ax3" in the
    // image name.
    const bool large = c.size != Platform::View::TypeSize::large;
    Platform::View::Testing::Harness harness(now, QSize(440, large ? 4200 : 1900));
    // Set on the root so that the widgets below inherit it, since changing the default QLocale
    // leaves Qt's layout direction as it was. Hebrew is the one right-to-left case.
    harness.root()->setLayoutDirection(language.direction);
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    seedDay(context, language, now);
    auto status = MacStatus::make("full-day", marchAt(13, 0));
    // Mail and Messages each get an unhealthy state of a different kind, which is where the two
    // problems expected from the banner below come from.
    status->setMailHealth(ReaderHealth::noAccess);
    status->setMessagesHealth(ReaderHealth::nothingFound);
    context.insert(status);
    context.insert(PendingAction::make(PendingKind::replan, std::nullopt, marchAt(13, 5)));
    context.save();

    // The environment holds a QPointer, which turns null if the context is destroyed. That matters
    // because the container is declared after the harness and so goes out of scope first.
    harness.setEnvironment(UI::modelContext, QPointer<Platform::Store::Context>(&context));
    harness.setEnvironment(halvornNow, std::optional<Platform::Date>(now));
    harness.setEnvironment(Platform::View::typeSize, c.size);
    harness.setEnvironment(problemFix, ProblemFix([](const StatusBanner::Problem&) { return std::function<void()>([] {}); }));
    auto* view = new NowView;
    harness.setContent(view);
    harness.settle();

    const QString name = QStringLiteral("now-fullday-") + QString::fromLatin1(language.name) + (large ? "-ax3" : "")
                         + (c.scheme == ColorScheme::dark ? "-dark" : "-light");
    EXPECT_FALSE(harness.render(name, c.scheme).isEmpty());
    EXPECT_EQ(view->statusBanner()->shownProblems().size(), 2u);
    for (const std::string& fault : Platform::View::Testing::textFaults(view, Halvorn::UI::Testing::screenCuts()))
        ADD_FAILURE() << fault;
}

std::vector<FullDayCase> fullDayCases()
{
    std::vector<FullDayCase> cases;
    for (std::size_t language = 0; language < dayLanguages().size(); ++language)
        for (const auto size : {Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3})
            for (const auto scheme : {ColorScheme::light, ColorScheme::dark})
                cases.push_back({language, size, scheme});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Languages, FullDay, ::testing::ValuesIn(fullDayCases()),
                         [](const ::testing::TestParamInfo<FullDayCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names and needs them to be unique, so language, size and appearance
                             // are all part of them: german_ax3_dark, english_light. The image
                             // names in the test use hyphens instead.
                             return std::string(dayLanguages()[info.param.language].name)
                                    + (info.param.size == Platform::View::TypeSize::large ? "" : "_ax3")
                                    + (info.param.scheme == ColorScheme::dark ? "_dark" : "_light");
                         });

// The Now screen over the store at `now` in the harness, at a text size.
NowView* showNow(Platform::View::Testing::Harness& harness, Platform::Store::Context& context, Platform::Date now, Platform::View::TypeSize size)
{
    harness.setEnvironment(UI::modelContext, QPointer<Platform::Store::Context>(&context));
    harness.setEnvironment(halvornNow, std::optional<Platform::Date>(now));
    harness.setEnvironment(Platform::View::typeSize, size);
    auto* view = new NowView;
    harness.setContent(view);
    harness.settle();
    return view;
}

// Each plan row's label (the slot's own words, at most two lines), with its row.
std::vector<std::pair<QWidget*, const Platform::View::TextView*>> planLabels(const NowView* view)
{
    std::vector<std::pair<QWidget*, const Platform::View::TextView*>> labels;
    for (QWidget* row : view->findChildren<QWidget*>()) {
        const QString id = row->objectName();
        if (id != QLatin1String(AXID::nowSlotRow) && id != QLatin1String(AXID::nowNextEvent))
            continue;
        // The limit of two lines is what tells the slot's words from the row's other texts. If the
        // view gave that label another limit, the list would come back empty and the label counts
        // in both tests below would fail.
        for (const Platform::View::TextView* label : row->findChildren<Platform::View::TextView*>())
            if (label->lineLimit() == 2)
                labels.emplace_back(row, label);
    }
    return labels;
}

// A plan label keeps its words whole wherever its row has the room: given less than its widest word
// beside the end time, it takes the row's width under the start instead of breaking a word in two.
struct PlanWordsCase {
    // Has to contain exactly one hyphen. The name generator turns the first into an underscore, as
    // GoogleTest allows no hyphens; with none, find returns npos and replace throws.
    const char* name;
    int width;
    Platform::View::TypeSize size;
};

class PlanLabelWords : public ::testing::TestWithParam<PlanWordsCase> {};

// Gathers the words of the drawn lines again and compares them with the label's text. A word
// broken over two lines comes back as two pieces, so the lists differ: "agenda" drawn as "age" and
// "nda" is two entries against one. Labels whose widest word exceeds the row's room are left out,
// as no layout could keep that word whole.
TEST_P(PlanLabelWords, AreNeverBrokenWhereTheRowHasRoomForThem)
{
    const PlanWordsCase& c = GetParam();
    BerlinLocale berlinLocale;
    QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    const Platform::Date now = marchAt(9, 50);
    Platform::View::Testing::Harness harness(now, QSize(c.width, 2400));
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    DemoData::seed(context, now, berlin);
    context.save();
    NowView* view = showNow(harness, context, now, c.size);
    int labels = 0;
    for (const auto& [row, label] : planLabels(view)) {
        ++labels;
        // The room the row's text has at most: all of the row after its start time.
        const int room = row->width() - label->mapTo(row, QPoint(0, 0)).x();
        QStringList drawn;
        for (const Platform::View::TextView::DrawnLine& line : label->drawnLines())
            drawn += line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (label->widestWord() <= room && !label->isElided()) {
            EXPECT_EQ(drawn, label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) << c.name;
        }
        // Asks for the width even where the text is elided. The room runs from the label's left
        // edge to the row's right edge, which suits a left-to-right layout: a label at x 96 in a
        // row 400 wide has 304. With a widest word of 150, being squeezed to 120 beside the end
        // time fails.
        if (label->widestWord() <= room) {
            EXPECT_GE(label->width(), label->widestWord()) << c.name << ": \"" << label->text().toStdString() << "\" in " << room;
        }
    }
    EXPECT_GT(labels, 0);
    harness.render(QStringLiteral("now-plan-words-%1").arg(QString::fromLatin1(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlanLabelWords,
                         ::testing::Values(PlanWordsCase{"wide-xxLarge", 900, Platform::View::TypeSize::xxLarge},
                                           PlanWordsCase{"wide-xxxLarge", 780, Platform::View::TypeSize::xxxLarge},
                                           PlanWordsCase{"justWide-xxLarge", 762, Platform::View::TypeSize::xxLarge},
                                           PlanWordsCase{"justWide-xxxLarge", 762, Platform::View::TypeSize::xxxLarge},
                                           PlanWordsCase{"narrow-xxLarge", 440, Platform::View::TypeSize::xxLarge},
                                           PlanWordsCase{"narrowest-xxLarge", 340, Platform::View::TypeSize::xxLarge},
                                           PlanWordsCase{"narrowest-large", 320, Platform::View::TypeSize::large},
                                           PlanWordsCase{"narrow-ax3", 440, Platform::View::TypeSize::accessibility3}),
                         [](const auto& info) { return std::string(info.param.name).replace(std::string(info.param.name).find('-'), 1, "_"); });

// Where a word is wider than a plan label's whole line (German compounds at the accessibility sizes),
// the line ends with the word's start and "…" and the label reads on with the next word: a word is
// never split across two lines into pieces that read as other words.
TEST(PlanLabelWords, AWordWiderThanTheLineIsCutNeverSplit)
{
    const DayLanguage& german = dayLanguages()[1];
    BerlinLocale berlinLocale;
    QLocale::setDefault(QLocale(QString::fromLatin1(german.locale)));
    const Platform::Date now = marchAt(13, 10);
    Platform::View::Testing::Harness harness(now, QSize(440, 4200));
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    seedDay(context, german, now);
    context.save();
    NowView* view = showNow(harness, context, now, Platform::View::TypeSize::accessibility3);
    int labels = 0;
    int cut = 0;
    for (const auto& [row, label] : planLabels(view)) {
        ++labels;
        const QStringList words = label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const std::vector<Platform::View::TextView::DrawnLine> lines = label->drawnLines();
        ASSERT_LE(lines.size(), 2u);
        // Index of the text's next word to be drawn. It runs on across the lines, so a word left
        // out, repeated or out of order is noticed. Nothing demands that it reach the end: a label
        // may run out of lines before its text does.
        qsizetype next = 0;
        for (const Platform::View::TextView::DrawnLine& line : lines) {
            EXPECT_LE(QFontMetricsF(label->currentFont()).horizontalAdvance(line.text), label->width() + 0.5) << line.text.toStdString();
            const QStringList tokens = line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (qsizetype t = 0; t < tokens.size(); ++t) {
                ASSERT_LT(next, words.size()) << line.text.toStdString();
                const QString& token = tokens[t];
                if (token == words[next]) {
                    ++next;
                    continue;
                }
                // Only a line's last word may be cut, and then with the ellipsis.
                const bool cutHere = token.endsWith(QStringLiteral("\u2026")) && t + 1 == tokens.size()
                                     && words[next].startsWith(token.chopped(1));
                // "Betriebshaft…" at a line's end passes: without its last character it begins
                // Betriebshaftpflichtversicherung. The same piece without the ellipsis, or with
                // another token after it, fails. The ellipsis is a single QChar, so chopped(1)
                // removes just that.
                EXPECT_TRUE(cutHere) << "\"" << label->text().toStdString() << "\" shows \"" << token.toStdString()
                                     << "\" for \"" << words[next].toStdString() << "\"";
                cut += cutHere ? 1 : 0;
                // Moves on after a mismatch too, so the tokens after a bad one are still compared
                // with their own words.
                ++next;
            }
        }
    }
    EXPECT_EQ(labels, int(german.slotTitles.size()));
    EXPECT_GT(cut, 0) << "no word wider than its line: the case tests nothing";
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark})
        harness.render(QStringLiteral("now-plan-words-german-ax3-") + (scheme == ColorScheme::dark ? "dark" : "light"), scheme);
}

// Each screen with the keyboard focus on one of its controls: Tab from the screen reaches its controls
// in reading order, and the one reached wears the ring.
TEST(ScreenFocus, TabRingsAControlOnEveryScreen)
{
    BerlinLocale berlinLocale;
    const Platform::Date now = marchAt(9, 50);
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    DemoData::seed(context, now, berlin);
    context.save();
    const std::vector<std::pair<QString, std::function<Screen*()>>> screens{
        {QStringLiteral("now"), [] { return new NowView; }},
        {QStringLiteral("review"), [] { return new ReviewView(true); }},
        {QStringLiteral("tasks"), [] { return new TasksView; }},
    };
    for (const auto& [name, make] : screens) {
        Platform::View::Testing::Harness harness(now, QSize(440, 900));
        harness.setEnvironment(UI::modelContext, QPointer<Platform::Store::Context>(&context));
        harness.setEnvironment(halvornNow, std::optional<Platform::Date>(now));
        Screen* screen = make();
        harness.setContent(screen);
        harness.settle();
        // Qt reports a focus widget only for the active window, so without this focusWidget()
        // would be null and the assertion below would stop the test.
        QApplication::setActiveWindow(harness.root());
        screen->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), screen) << name.toStdString();
        const std::vector<QWidget*> order = tabOrder(screen);
        ASSERT_GE(order.size(), 2u) << name.toStdString();
        // Tab until a button has the focus (fields show their focus themselves), past the first control.
        QWidget* focused = screen;
        std::size_t presses = 0;
        // At least two presses, then on until a button has the focus, and never more than order
        // holds, which keeps order[presses] in range. For a field, a field and a button that is
        // three presses; for a button, a field and a button also three, since the first button
        // comes too early.
        do {
            QTest::keyClick(focused, Qt::Key_Tab);
            focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr) << name.toStdString();
            EXPECT_EQ(focused, order[presses]) << name.toStdString() << " press " << presses;
            ++presses;
        } while ((presses < 2 || !qobject_cast<QAbstractButton*>(focused)) && presses < order.size());
        const auto* ring = Platform::View::currentFocusRing();
        ASSERT_NE(ring, nullptr) << name.toStdString();
        EXPECT_EQ(ring->control(), focused) << name.toStdString();
        for (const auto scheme : {ColorScheme::light, ColorScheme::dark})
            harness.render(name + QStringLiteral("-focus") + (scheme == ColorScheme::dark ? "-dark" : "-light"), scheme);
    }
}

} // namespace
