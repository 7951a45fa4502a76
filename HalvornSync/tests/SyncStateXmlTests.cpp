#include "HalvornSync/SyncState.h"

#include <gtest/gtest.h>

using Halvorn::SyncState;

namespace {

struct DeepStateCase {
    const char* name;
    QByteArray opening; // what comes before the nested arrays
    QByteArray level;   // one level's opening tag
};

class DeepXmlStateFile : public testing::TestWithParam<DeepStateCase> {};

// A state file in XML nested 200,000 deep, spelled so that only a reader that follows the XML rules
// sees the nesting: it is no state, never a crash at launch.
TEST_P(DeepXmlStateFile, IsNoState)
{
    constexpr int depth = 200000;
    const QByteArray bytes = "<?xml version=\"1.0\"?>" + GetParam().opening + "<plist version=\"1.0\"><dict><key>unsent</key>"
        + GetParam().level.repeated(depth) + QByteArray("</array>").repeated(depth) + "</dict></plist>";
    EXPECT_FALSE(SyncState::decode(bytes));
}

INSTANTIATE_TEST_SUITE_P(Spellings, DeepXmlStateFile,
                         testing::Values(DeepStateCase{"AttributeHoldingSlashAngle", "", "<array \"/>\">"},
                                         DeepStateCase{"DoctypeBracketInSingleQuotes", "<!DOCTYPE plist '[' > ]>", "<array>"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
