/*
 * Runs mergeBusy over a table of interval lists and compares each result, order included, with the
 * list that should come back. Both lists are written as UTC text and pass through intervals() and
 * span, so input and expectation are built the same way.
 */
#include "HalvornSystem/BusyIntervals.h"

#include "SystemTestSupport.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace Halvorn {
namespace {

using Pair = std::pair<const char*, const char*>;

struct MergeCase {
    const char* name;
    std::vector<Pair> given;
    std::vector<Pair> merged;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; a failure then shows the row's name instead of its contents.
void PrintTo(const MergeCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

QList<DateInterval> intervals(const std::vector<Pair>& pairs)
{
    QList<DateInterval> list;
    for (const auto& [start, end] : pairs)
        list.append(span(start, end));
    return list;
}

class MergeBusy : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeBusy, SortsAndFoldsIntervalsThatMeet)
{
    EXPECT_EQ(mergeBusy(intervals(GetParam().given)), intervals(GetParam().merged));
}

// In the reversed row 13:00-13:15 lies inside 12:00-13:30, so folding it in must not pull the end
// back to 13:15. The last row adds a zero-length interval at 12:00, which meets the end of
// 10:00-12:00 and disappears into it.
const MergeCase mergeCases[] = {
    {"EmptyStaysEmpty", {}, {}},
    {"TouchingIntervalsMerge",
     {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"}, {"2024-03-04T11:00:00Z", "2024-03-04T12:00:00Z"}},
     {{"2024-03-04T10:00:00Z", "2024-03-04T12:00:00Z"}}},
    {"ContainedIntervalsMerge",
     {{"2024-03-04T10:00:00Z", "2024-03-04T12:00:00Z"}, {"2024-03-04T10:30:00Z", "2024-03-04T11:00:00Z"}},
     {{"2024-03-04T10:00:00Z", "2024-03-04T12:00:00Z"}}},
    {"AGapKeepsThemApart",
     {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"}, {"2024-03-04T11:01:00Z", "2024-03-04T12:00:00Z"}},
     {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"}, {"2024-03-04T11:01:00Z", "2024-03-04T12:00:00Z"}}},
    {"ReverseOrderComesBackSorted",
     {{"2024-03-04T14:00:00Z", "2024-03-04T15:00:00Z"},
      {"2024-03-04T12:00:00Z", "2024-03-04T13:30:00Z"},
      {"2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z"},
      {"2024-03-04T13:00:00Z", "2024-03-04T13:15:00Z"}},
     {{"2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z"},
      {"2024-03-04T12:00:00Z", "2024-03-04T13:30:00Z"},
      {"2024-03-04T14:00:00Z", "2024-03-04T15:00:00Z"}}},
    {"EqualStartsTakeTheLaterEnd",
     {{"2024-03-04T10:00:00Z", "2024-03-04T12:00:00Z"}, {"2024-03-04T10:00:00Z", "2024-03-04T10:30:00Z"},
      {"2024-03-04T12:00:00Z", "2024-03-04T12:00:00Z"}},
     {{"2024-03-04T10:00:00Z", "2024-03-04T12:00:00Z"}}},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, MergeBusy, ::testing::ValuesIn(mergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Halvorn
