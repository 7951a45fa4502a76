/*
 * Checks that ActivityEntry stores its kind as text and turns it into an enum value only when
 * asked. A table of raw strings covers the reading side, including texts that match no kind, and
 * two single tests cover make and setKind.
 */
#include "HalvornModel/ActivityEntry.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

struct KindCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    QString raw;
    ActivityKind expected;
};

class ActivityEntryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ActivityEntryKind, ReadsKindFromTheRawField)
{
    const auto entry = std::make_shared<ActivityEntry>();
    entry->setKindRaw(GetParam().raw);
    EXPECT_EQ(entry->kind(), GetParam().expected);
    // Reading the kind must not rewrite the field: a text this code does not know stays in the
    // record as it was.
    EXPECT_EQ(entry->kindRaw(), GetParam().raw);
}

// Only the exact case name is recognised. Other capitals, underscores or blanks around it fall
// back to taskAdded, as does an empty text.
INSTANTIATE_TEST_SUITE_P(Strings, ActivityEntryKind,
                         ::testing::Values(KindCase{"PlanMade", "planMade", ActivityKind::planMade},
                                           KindCase{"Capitals", "PlanMade", ActivityKind::taskAdded},
                                           KindCase{"Underscores", "plan_made", ActivityKind::taskAdded},
                                           KindCase{"Spaces", " planMade ", ActivityKind::taskAdded},
                                           KindCase{"LowerCase", "seenagain", ActivityKind::taskAdded},
                                           KindCase{"Empty", "", ActivityKind::taskAdded}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(ActivityEntry, MakeStoresItsArgumentsUnchanged)
{
    const QUuid task = QUuid::createUuid();
    // 41 characters repeated 20 times make 820, with blanks at both ends, so either clipping or
    // trimming in make would show.
    const QString detail = QStringLiteral("  a long detail line that nothing clips  ").repeated(20);
    const auto a = ActivityEntry::make(Date(3), ActivityKind::answeredFromMessage, task, detail);
    const auto b = ActivityEntry::make(Date(3), ActivityKind::answeredFromMessage, task, detail);
    EXPECT_EQ(a->at(), Date(3));
    EXPECT_EQ(a->kindRaw(), QStringLiteral("answeredFromMessage"));
    EXPECT_EQ(a->kindRaw().size(), 19);
    EXPECT_EQ(a->taskID(), task);
    EXPECT_EQ(a->detail(), detail);
    // Equal arguments must still give two entries with different IDs.
    EXPECT_NE(a->id(), b->id());
}

TEST(ActivityEntry, SetKindStoresTheCaseName)
{
    const auto entry = std::make_shared<ActivityEntry>();
    // A fresh entry already holds the kind that unknown texts fall back to, so the test then sets
    // a different one to see a change.
    EXPECT_EQ(entry->kindRaw(), QStringLiteral("taskAdded"));
    entry->setKind(ActivityKind::looksDone);
    EXPECT_EQ(entry->kindRaw(), QStringLiteral("looksDone"));
}

} // namespace
