/*
 * Checks how a mail is judged automated from its headers and sender, and how the sender's local
 * part is cut out for that judgement. Both halves are table-driven: each row holds a name, the
 * input and the expected result, and one parameterised test body runs them. Header names in the
 * rows are lower case, as the dictionary's keys.
 */
#include "HalvornReaders/AutomatedSender.h"
#include "MimePrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct AutomatedCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters and
    // digits.
    const char* name;
    MIME::HeaderDictionary headers;
    QString sender;
    bool automated;
};

class Automated : public ::testing::TestWithParam<AutomatedCase> {};

} // namespace

TEST_P(Automated, FollowsTheRulesInOrder)
{
    EXPECT_EQ(EMLX::isAutomated(GetParam().headers, GetParam().sender), GetParam().automated);
}

// The header rows leave the sender harmless and the sender rows leave the headers empty, so each
// result rests on one rule. Auto-Submitted is compared up to its first semicolon, trimmed and
// without regard to case: " NO ; reason=..." counts as "no" and is not automated, while an empty
// value is. Precedence gets no such cut, so "bulk; x=1" doesn't match.
INSTANTIATE_TEST_SUITE_P(
    Cases, Automated,
    ::testing::Values(
        AutomatedCase{"NothingHolds", {{"subject", "Hi"}}, "Ana <ana@example.com>", false},
        AutomatedCase{"EmptyHeadersAndSender", {}, "", false},
        AutomatedCase{"ListUnsubscribeEvenEmpty", {{"list-unsubscribe", ""}}, "ana@example.com", true},
        AutomatedCase{"ListId", {{"list-id", "<team.example.com>"}}, "ana@example.com", true},
        AutomatedCase{"PrecedenceBulkWithTrailingBlank", {{"precedence", "Bulk "}}, "ana@example.com", true},
        AutomatedCase{"PrecedenceList", {{"precedence", "LIST"}}, "ana@example.com", true},
        AutomatedCase{"PrecedenceJunk", {{"precedence", "junk"}}, "ana@example.com", true},
        AutomatedCase{"PrecedenceOtherWord", {{"precedence", "first-class"}}, "ana@example.com", false},
        AutomatedCase{"PrecedenceWithParameter", {{"precedence", "bulk; x=1"}}, "ana@example.com", false},
        AutomatedCase{"AutoSubmittedNo", {{"auto-submitted", "no"}}, "ana@example.com", false},
        AutomatedCase{"AutoSubmittedNoInCapitalsWithParameters", {{"auto-submitted", " NO ; reason=\"x;y\""}},
                      "ana@example.com", false},
        AutomatedCase{"AutoSubmittedAutoReplied", {{"auto-submitted", "auto-replied"}}, "ana@example.com", true},
        AutomatedCase{"AutoSubmittedEmpty", {{"auto-submitted", ""}}, "ana@example.com", true},
        AutomatedCase{"NoReplyInMixedCaseWithoutAddressSigns", {}, "No-Reply", true},
        AutomatedCase{"NoReplyAddress", {}, "Shop <NoReply@shop.example>", true},
        AutomatedCase{"MailerDaemon", {}, "MAILER-DAEMON@mx.example", true},
        AutomatedCase{"LocalPartEndingInNotifications", {}, "github-notifications@example.com", true},
        AutomatedCase{"DisplayNameDoesNotCount", {}, "notifications team <ana@example.com>", false},
        AutomatedCase{"DomainDoesNotCount", {}, "ana@noreply.example.com", false},
        AutomatedCase{"TextAfterTheBracketIsIgnored", {}, "<ana@example.com> noreply", false},
        AutomatedCase{"WithoutBracketsEverythingBeforeTheLastAtCounts", {}, "no-reply@relay@example.com", true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct LocalPartCase {
    const char* name;
    QString sender;
    QString localPart;
};

class LocalPart : public ::testing::TestWithParam<LocalPartCase> {};

} // namespace

TEST_P(LocalPart, IsTheLowerCasedPartBeforeTheAt)
{
    EXPECT_EQ(EMLX::senderLocalPart(GetParam().sender), GetParam().localPart);
}

// The last "<" starts the address, and a missing ">" lets it run to the end. The last "@" then
// ends the local part: "a@b@c" gives "a@b". Without an "@" the whole text counts, trimmed of
// Unicode blanks such as U+00A0 too.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPart,
    ::testing::Values(
        LocalPartCase{"PlainAddress", "Ana.Lopez@Example.com", "ana.lopez"},
        LocalPartCase{"InsideTheLastBrackets", "\"A <b>\" < Ana@x.example >", "ana"},
        LocalPartCase{"UnclosedBracket", "Ana <Ana@x.example", "ana"},
        LocalPartCase{"NoAt", QString::fromUtf16(u"\u00A0Support\t"), "support"},
        LocalPartCase{"LastAtCounts", "a@b@c", "a@b"},
        LocalPartCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });
