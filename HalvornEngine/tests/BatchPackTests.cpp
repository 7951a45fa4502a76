#include <HalvornEngine/BatchPack.h>

#include "EngineTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace Halvorn;

// A conversation is described by the lengths of its earlier and new texts; new row ids are
// 100 * ref + position, so the dropped ids tell whose and which messages went.
struct Shape {
    std::vector<int> earlier;
    std::vector<int> fresh;
};

Conversation conversationOf(int ref, const Shape& shape)
{
    Conversation c;
    c.ref = ref;
    c.label = QStringLiteral("C%1").arg(ref);
    for (int length : shape.earlier)
        c.earlier.push_back({0, StoredItem{.text = QString(length, QLatin1Char('e'))}});
    for (size_t i = 0; i < shape.fresh.size(); ++i)
        c.newRecords.push_back(
            {100 * ref + static_cast<qint64>(i), StoredItem{.text = QString(shape.fresh[i], QLatin1Char('n'))}});
    return c;
}

struct PackCase {
    const char* name;
    std::vector<Shape> conversations;
    // Per batch, the refs and, per conversation, how many new messages it kept.
    std::vector<std::vector<std::pair<int, size_t>>> batches;
    std::vector<qint64> dropped;
    friend void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }
};

// Earlier texts cost length + 60, so an earlier text of n - 60 costs exactly n.
Shape costs(std::initializer_list<int> earlierCosts, std::vector<int> fresh = {})
{
    Shape shape;
    for (int cost : earlierCosts)
        shape.earlier.push_back(cost - 60);
    shape.fresh = std::move(fresh);
    return shape;
}

class Packing : public testing::TestWithParam<PackCase> {};

TEST_P(Packing, KeepsOrderAndBudget)
{
    const PackCase& c = GetParam();
    std::vector<Conversation> input;
    for (size_t i = 0; i < c.conversations.size(); ++i)
        input.push_back(conversationOf(static_cast<int>(i) + 1, c.conversations[i]));
    const PackedBatches packed = pack(input, 12000);

    std::vector<std::vector<std::pair<int, size_t>>> shapes;
    for (const auto& batch : packed.batches) {
        qint64 cost = 0;
        shapes.emplace_back();
        for (const Conversation& conversation : batch) {
            shapes.back().emplace_back(conversation.ref, conversation.newRecords.size());
            cost += conversationCost(conversation);
            const Conversation& original = input[static_cast<size_t>(conversation.ref) - 1];
            EXPECT_EQ(conversation.earlier, original.earlier);
            // What is kept is the newest end of the new messages, in their own order.
            EXPECT_TRUE(std::equal(conversation.newRecords.rbegin(), conversation.newRecords.rend(),
                                   original.newRecords.rbegin()));
        }
        EXPECT_LE(cost, 12000);
    }
    EXPECT_EQ(shapes, c.batches);
    EXPECT_EQ(packed.dropped, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Packing,
    testing::Values(
        PackCase{"Empty", {}, {}, {}},
        // A new text counts at most 1000: 10000 characters cost 1060.
        PackCase{"LongNewTextCountsAtMostTheClip", {{{}, {10000}}, costs({10940})}, {{{1, 1}, {2, 0}}}, {}},
        PackCase{"ExactlyTheBudgetFitsAlone", {costs({12000})}, {{{1, 0}}}, {}},
        PackCase{"FiveFiveThree", {costs({5000}), costs({5000}), costs({3000})}, {{{1, 0}, {2, 0}}, {{3, 0}}}, {}},
        PackCase{"FiveSevenHundred", {costs({5000}), costs({7000}), costs({100})}, {{{1, 0}, {2, 0}}, {{3, 0}}},
                 {}},
        // Earlier context of 11000 leaves no room for one new message of 1060: nothing kept, no batch.
        PackCase{"EarlierAloneLeavesNoRoom",
                 {costs({11000}, {1000, 1000})},
                 {},
                 {100, 101}},
        // Twenty new messages of 1060: the eleven newest stay, the nine oldest go, oldest first; the
        // conversations around it are not merged across it.
        PackCase{"OverLargeStandsAloneBetweenOthers",
                 {costs({100}), {{}, std::vector<int>(20, 1000)}, costs({100})},
                 {{{1, 0}}, {{2, 11}}, {{3, 0}}},
                 {200, 201, 202, 203, 204, 205, 206, 207, 208}},
        // The walk from the newest stops at the first misfit: the small oldest message is not tried.
        PackCase{"WalkStopsAtTheFirstMisfit",
                 {costs({9000}, {10, 1000, 1000, 1000})},
                 {{{1, 2}}},
                 {100, 101}},
        // The newest message alone does not fit: nothing of it is kept.
        PackCase{"NewestDoesNotFit",
                 {costs({11500}, {10, 1000})},
                 {},
                 {100, 101}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Packing, CountsGraphemesNotCodeUnits)
{
    Conversation c;
    c.ref = 1;
    // A family emoji is one character of several code units; the combining accent joins its letter.
    c.newRecords.push_back({1, StoredItem{.text = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467e\u0301")}});
    c.earlier.push_back({2, StoredItem{.text = QString::fromUtf8("\U0001F44B\U0001F44B")}});
    EXPECT_EQ(conversationCost(c), (2 + 60) + (2 + 60));
}

} // namespace
