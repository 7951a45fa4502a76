/*
 * Checks that CalendarInfo reads its id and title from a JSON object, survives a round trip
 * through toJson, and yields nothing when either one is missing or is not a string.
 */
#include "HalvornSystem/CalendarInfo.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace Halvorn {
namespace {

std::optional<CalendarInfo> decode(const char* json)
{
    // Text that does not parse to an object turns into an empty object here, so a slip in a test's
    // JSON looks like missing keys.
    return CalendarInfo::fromJson(QJsonDocument::fromJson(json).object());
}

TEST(CalendarInfo, DecodesFromAKeyedRecordAndIgnoresOtherKeys)
{
    EXPECT_EQ(decode(R"({"id": "A1", "title": "Work", "colour": "red"})"),
              (CalendarInfo{QStringLiteral("A1"), QStringLiteral("Work")}));
    const CalendarInfo info{QStringLiteral("B2"), QStringLiteral("Home, family")};
    EXPECT_EQ(CalendarInfo::fromJson(info.toJson()), info);
}

TEST(CalendarInfo, NeedsBothTexts)
{
    EXPECT_FALSE(decode(R"({"id": "A1"})").has_value());
    EXPECT_FALSE(decode(R"({"title": "Work"})").has_value());
    EXPECT_FALSE(decode(R"({"id": 7, "title": "Work"})").has_value());
    EXPECT_FALSE(decode(R"({"id": "A1", "title": null})").has_value());
}

} // namespace
} // namespace Halvorn
