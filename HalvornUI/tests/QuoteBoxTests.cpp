/*
 * Checks the words a QuoteBox shows and the colours it paints. Tasks come either from a seeded
 * demo store or from handMade, whose sender and quote time vary by case. The table test calls the
 * static metaLine with an explicit present, time zone and locale, so "today" and "yesterday" do
 * not depend on the machine; tests that build a box hold a BerlinLocale for their duration
 * instead. The frame test renders both forms of the box and compares single pixels with colours
 * blended by hand.
 */
#include "BerlinLocale.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/QuoteBox.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DemoData.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Rendering.h>

#include <QImage>
#include <functional>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::ColorScheme;
using Platform::View::SystemColor;

namespace {

// The demo sample at 09:50 on 10 March, looked up by title.
std::shared_ptr<TaskItem> demoTask(const QString& title)
{
    // The store is made and seeded on the first call and then kept, so later lookups read the same
    // one.
    static const auto container = [] {
        auto made = HalvornStore::makeContainer(true);
        DemoData::seed(made->mainContext(), marchAt(9, 50, 10), berlin);
        return made;
    }();
    // Titles must match exactly. An unknown title gives null, which the caller has to check before
    // use.
    for (const auto& task : container->mainContext().fetch<TaskItem>()) {
        if (task->title() == title)
            return task;
    }
    return nullptr;
}

// The fixed source label matters to the cases: a sender equal to "Print Shop" is left out of the
// meta line, while "Ines" is shown. A missing sender and an empty one are separate inputs with the
// same result.
std::shared_ptr<TaskItem> handMade(std::optional<QString> from, std::optional<Date> when)
{
    auto task = TaskItem::make("Order the brochures", TaskStatus::active, Bucket::week, TaskSource::mail, std::nullopt, marchAt(8, 0, 1));
    task->setSourceLabel("Print Shop");
    task->setQuoteFrom(from);
    task->setQuoteText(QStringLiteral("Proofs are ready."));
    task->setQuoteAt(when);
    return task;
}

// Holds a maker, not a task, so that the record is created inside the running test and not while
// the table of parameters is being built.
struct MetaCase {
    const char* name;
    std::function<std::shared_ptr<TaskItem>()> task;
    const char* expected;
};

class QuoteBoxMetaLine : public ::testing::TestWithParam<MetaCase> {};

TEST_P(QuoteBoxMetaLine, NamesSourceSenderAndTime)
{
    const auto task = GetParam().task();
    // Stops here if a demo title no longer matches, since the next line dereferences the task.
    ASSERT_TRUE(task);
    EXPECT_EQ(QuoteBox::metaLine(*task, marchAt(9, 50, 10), berlin, QLocale("en_GB")), QString::fromUtf8(GetParam().expected));
}

// The present is 09:50 on 10 March, so 08:05 on the 10th reads "today", the 9th "yesterday", and
// the 7th gets its date. A part that is absent takes its separator with it, so no row ends in a
// dot or shows two in a row.
INSTANTIATE_TEST_SUITE_P(
    Tasks, QuoteBoxMetaLine,
    ::testing::Values(
        MetaCase{"contractFromYou", [] { return demoTask("Send the signed contract to Marco"); },
                 "Messages · Marco Lindqvist · You · yesterday 16:10"},
        // The sender is the conversation's label: named once, by the source line.
        MetaCase{"agendaSenderIsTheLabel", [] { return demoTask("Send the workshop agenda to Jordan"); },
                 "Mail · Jordan Pike · yesterday 14:30"},
        MetaCase{"kickoffWithoutQuote", [] { return demoTask("Reply to Elena about the kickoff date"); }, "Messages · Elena Marsh"},
        MetaCase{"emptySender", [] { return handMade(QString(), marchAt(8, 5, 10)); }, "Mail · Print Shop · today 08:05"},
        MetaCase{"olderThanYesterday", [] { return handMade(QString("Ines"), marchAt(18, 45, 7)); }, "Mail · Print Shop · Ines · 7 Mar 18:45"},
        MetaCase{"noSenderNoTime", [] { return handMade(std::nullopt, std::nullopt); }, "Mail · Print Shop"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuoteBox, QuotesInTypographicMarksAndEmptyWithoutText)
{
    // The box is given no locale or zone, unlike metaLine, so they have to be in place before it
    // is built.
    BerlinLocale locale;
    auto task = handMade(QString("Ines"), marchAt(8, 5, 10));
    EXPECT_EQ(QuoteBox::quotedText(*task), QString::fromUtf8("\u201CProofs are ready.\u201D"));
    // Without text the marks remain, as an empty pair.
    task->setQuoteText(std::nullopt);
    EXPECT_EQ(QuoteBox::quotedText(*task), QString::fromUtf8("\u201C\u201D"));

    task->setQuoteText(QStringLiteral("Proofs are ready."));
    QuoteBox box(task, marchAt(9, 50, 10), false);
    EXPECT_EQ(box.shownMetaLine(), "Mail · Print Shop · Ines · today 08:05");
    // The box reads its live record again when told to.
    task->setQuoteFrom(QStringLiteral("Print Shop"));
    // The quote time is unchanged; moving the present to the 11th turns "today" into "yesterday",
    // and the sender, now equal to the label, drops out.
    box.refresh(marchAt(9, 0, 11));
    EXPECT_EQ(box.shownMetaLine(), "Mail · Print Shop · yesterday 08:05");
}

// `top` painted over the opaque `base`.
QColor over(const QColor& top, const QColor& base)
{
    // Plain blending per channel, with the base's own alpha ignored: black at alpha 0.25 over
    // white gives 0 * 0.25 + 1 * 0.75 = 0.75.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + base.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + base.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + base.blueF() * (1 - a)));
}

// The tolerance of 0.02 is about 5 steps of 255, room for rounding in the blend and in the stored
// pixels. Alpha is not compared.
void expectColor(const QColor& actual, const QColor& expected)
{
    EXPECT_NEAR(actual.redF(), expected.redF(), 0.02) << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_NEAR(actual.greenF(), expected.greenF(), 0.02) << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_NEAR(actual.blueF(), expected.blueF(), 0.02) << actual.name().toStdString() << " vs " << expected.name().toStdString();
}

class QuoteBoxFrame : public ::testing::TestWithParam<ColorScheme> {};

// Inset: the quaternary fill with a tertiary bar down the leading edge, 6 points short of top and
// bottom. Carded: the card's own background where the bar would be.
TEST_P(QuoteBoxFrame, InsetHasItsBarAndCardedHasNone)
{
    BerlinLocale locale;
    const ColorScheme scheme = GetParam();
    const auto task = handMade(QString("Ines"), marchAt(8, 5, 10));
    const QSize size(300, 90);

    QuoteBox inset(task, marchAt(9, 50, 10), false);
    const QImage insetImage = Platform::View::renderWidget(&inset, size, scheme);
    // The rounded corner leaves the backdrop showing at the very corner.
    const QColor backdrop = insetImage.pixelColor(0, 0);
    // The expected colours are built in painting order: the fill over the backdrop first, then the
    // bar over that result.
    const QColor filled = over(Platform::View::systemColor(SystemColor::quaternaryFill, scheme), backdrop);
    // One pixel in from the leading edge and halfway down lies within the bar and far from the
    // rounded corners.
    const QColor pixel = insetImage.pixelColor(1, size.height() / 2);
    expectColor(pixel, over(Platform::View::systemColor(SystemColor::tertiaryLabel, scheme), filled));
    // Above the bar's padding, and beside the bar, lies only the tinted fill.
    expectColor(insetImage.pixelColor(1, 4), filled);
    expectColor(insetImage.pixelColor(5, size.height() / 2), filled);
    EXPECT_TRUE(inset.quoteBarRect().isValid());

    // The last constructor argument selects the carded form; false above gave the inset one.
    QuoteBox carded(task, marchAt(9, 50, 10), true);
    const QImage cardedImage = Platform::View::renderWidget(&carded, size, scheme);
    EXPECT_TRUE(carded.quoteBarRect().isNull());
    // The card's background is expected as it stands, with no blending over a backdrop.
    expectColor(cardedImage.pixelColor(2, size.height() / 2), Palette::controlBackground().resolved(scheme));
}

INSTANTIATE_TEST_SUITE_P(Schemes, QuoteBoxFrame, ::testing::Values(ColorScheme::light, ColorScheme::dark));

} // namespace
