/*
 * Pins the JSON form of the job requests and answers in both directions. The golden tests compare
 * encoded requests with fixed bytes and let Python confirm the canonical form; the round trips
 * then show that the decoder reads what the encoder wrote. Dates have their own tables, with
 * Python as the judge of accepted forms. The remaining tests feed the decoder faulty bodies and
 * check the kind of error and the path to the field, since both are part of what a caller can see.
 */
#include "HalvornJobs/AccountWire.h"
#include "HalvornJobs/PlanWire.h"
#include "HalvornJobs/TriageWire.h"
#include "HalvornJobs/WireCoding.h"

#include "TestSupport/Oracle.h"
#include "WireTestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Halvorn;
using WireCoding::DecodingError;
using WireTestValues::utc;

namespace {

// Python's json module re-writes our bytes with sorted keys and no white space; when it gives back the
// same bytes, ours were sorted and compact.
QByteArray canonicalByPython(const QByteArray& json)
{
    // Python leaves slashes bare while our encoder writes \/, so the script adds the backslash
    // afterwards. That is correct for the whole text because a slash in JSON can stand only inside
    // a string. ensure_ascii=False keeps letters such as é as UTF-8, as our encoder does.
    const auto result = TestSupport::python(
        "import json, sys\n"
        "value = json.loads(sys.stdin.buffer.read())\n"
        "out = json.dumps(value, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
        "sys.stdout.buffer.write(out.replace('/', '\\\\/').encode())\n",
        {}, json);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing.
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return result.out;
}

struct GoldenCase {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to. The value is built when
    // the test calls it, not when the table is set up, and anew on each call.
    QByteArray (*encode)();
    QByteArray expected;
};

class GoldenEncoding : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenEncoding, WritesFixedBytes)
{
    const QByteArray encoded = GetParam().encode();
    EXPECT_EQ(encoded, GetParam().expected);
    // The second call builds and encodes an equal value again, which would reveal output that
    // depends on hash order or leftover state.
    EXPECT_EQ(GetParam().encode(), encoded);
    EXPECT_EQ(canonicalByPython(encoded), encoded);
}

// The rows in pairs show what happens to optionals: an absent one leaves out its key instead of
// writing null, so the bare person is just {"tag":"p1"}. Empty lists, empty texts and false are
// still written. Changing a byte here changes what goes over the wire, so an edited expectation
// means a changed format and not a mere detail of the test.
INSTANTIATE_TEST_SUITE_P(
    Requests, GoldenEncoding,
    ::testing::Values(
        GoldenCase{"TriageRequestWithEveryOptional", [] { return WireCoding::encode(WireTestValues::fullTriageRequest()); },
                   R"({"aboutMe":"I run a bakery \/ café","conversations":[{"earlier":[{"at":"2025-03-04T08:00:00Z",)"
                   R"("from":"p1","text":"Hi"}],"isGroup":false,"label":"Ana","messages":[{"at":"2025-03-04T09:00:00Z",)"
                   R"("from":"me","ref":1,"text":"Will send it tomorrow"}],"ref":1,"source":"messages"}],"final":true,)"
                   R"("formatVersion":1,"now":"2025-03-04T09:30:00Z","openQuestions":[{"ref":3,"taskRef":7,)"
                   R"("text":"Which client?"}],"openTasks":[{"notes":"Line 1\nsaid \"soon\"","ref":7,"status":"active",)"
                   R"("title":"Send invoice"}],"people":[{"name":"Ana Díaz","note":"supplier","tag":"p1"}],)"
                   R"("timeZone":"Europe\/Berlin"})"},
        GoldenCase{"TriageRequestWithNoOptional", [] { return WireCoding::encode(WireTestValues::bareTriageRequest()); },
                   R"({"conversations":[],"final":false,"formatVersion":1,"now":"2025-03-04T09:30:00Z",)"
                   R"("openQuestions":[],"openTasks":[],"people":[{"tag":"p1"}],"timeZone":"UTC"})"},
        GoldenCase{"PlanRequestWithEveryOptional", [] { return WireCoding::encode(WireTestValues::fullPlanRequest()); },
                   R"({"aboutMe":"Mornings are for deep work","busy":[{"end":"2025-03-04T13:00:00Z",)"
                   R"("start":"2025-03-04T12:00:00Z"}],"formatVersion":1,"mode":"refine","now":"2025-03-04T09:30:00Z",)"
                   R"("tasks":[{"answers":["Friday"],"bucket":"later","dueAt":"2025-03-07T17:00:00Z","durationMin":30,)"
                   R"("notes":"","placeable":true,"reason":"asked by Ana","ref":1,"refine":true,"title":"Send invoice"}],)"
                   R"("timeZone":"Europe\/Berlin","window":{"end":"2025-03-04T17:00:00Z","start":"2025-03-04T09:30:00Z"}})"},
        GoldenCase{"PlanRequestWithNoOptional", [] { return WireCoding::encode(WireTestValues::barePlanRequest()); },
                   R"({"busy":[],"formatVersion":1,"mode":"morning","now":"2025-03-04T20:00:00Z","tasks":[{"answers":[],)"
                   R"("notes":"","placeable":false,"reason":"","ref":2,"refine":false,"title":"Call back"}],)"
                   R"("timeZone":"UTC","window":{"end":"2025-03-04T20:00:00Z","start":"2025-03-04T20:00:00Z"}})"},
        GoldenCase{"ErrorResponseWithoutReason",
                   [] { return WireCoding::encode(ErrorResponse{ErrorCode::badOutput, std::nullopt}); },
                   R"({"code":"bad_output"})"},
        GoldenCase{"MeResponse", [] { return WireCoding::encode(MeResponse{"u-1"}); }, R"({"analyticsID":"u-1"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireCoding, EveryTypeReadsBackWhatItWrote)
{
    const TriageRequest triage = WireTestValues::fullTriageRequest();
    // The wire carries whole seconds, so a fraction in now does not survive the trip. The expected
    // value gets the time without one; the other fields must come back unchanged.
    TriageRequest wholeSeconds = triage;
    wholeSeconds.now = utc(2025, 3, 4, 9, 30, 0);
    EXPECT_EQ(WireCoding::decode<TriageRequest>(WireCoding::encode(triage)), wholeSeconds);
    EXPECT_EQ(WireCoding::decode<TriageRequest>(WireCoding::encode(WireTestValues::bareTriageRequest())),
              WireTestValues::bareTriageRequest());
    EXPECT_EQ(WireCoding::decode<PlanRequest>(WireCoding::encode(WireTestValues::fullPlanRequest())),
              WireTestValues::fullPlanRequest());
    EXPECT_EQ(WireCoding::decode<PlanRequest>(WireCoding::encode(WireTestValues::barePlanRequest())),
              WireTestValues::barePlanRequest());

    // Fills the optional fields and puts an entry in each list, so a key that is written under one
    // name and read under another would be lost and break the equality. The dates are whole
    // seconds, since a fraction would be dropped.
    const TriageResponse triageAnswer{
        {{4, "Call Ana", Confidence::medium, utc(2025, 3, 5, 10, 0, 0), Jobs::Bucket::week, 15, "asked", "When?", 7, "ctx"}},
        {{7, 2}},
        {{3, 2, "Acme"}},
        {{"p1", "prefers mail"}},
        {1, 2},
        WireTestValues::sampleUsage()};
    EXPECT_EQ(WireCoding::decode<TriageResponse>(WireCoding::encode(triageAnswer)), triageAnswer);

    // Leaves one optional of the task empty, so that an absent key in an answer is covered as
    // well.
    const PlanResponse planAnswer{{{1, Jobs::Bucket::today, std::nullopt, 45, "today"}},
                                  {{1, utc(2025, 3, 4, 10, 0, 0), utc(2025, 3, 4, 10, 45, 0)}},
                                  {{"To the office", utc(2025, 3, 4, 8, 0, 0), utc(2025, 3, 4, 8, 30, 0)}},
                                  WireTestValues::sampleUsage()};
    EXPECT_EQ(WireCoding::decode<PlanResponse>(WireCoding::encode(planAnswer)), planAnswer);
}

TEST(WireCoding, EqualityComparesEveryField)
{
    EXPECT_EQ(WireTestValues::fullTriageRequest(), WireTestValues::fullTriageRequest());
    TriageRequest changed = WireTestValues::fullTriageRequest();
    // The change sits deep, in a message inside a conversation. An equality that compared just the
    // outer fields or the list sizes would miss it.
    changed.conversations[0].messages[0].text = "Will send it today";
    EXPECT_NE(changed, WireTestValues::fullTriageRequest());
}

TEST(WireCoding, EnumerationsAreWrittenAsTheirExactWords)
{
    PlanRequest request = WireTestValues::barePlanRequest();
    // Going through allCases takes in a mode that is added later. The expected word comes from
    // rawValue, so this shows that encoder and rawValue agree; the literal words "morning" and
    // "refine" are fixed by the golden rows.
    for (const PlanMode mode : Platform::allCases<PlanMode>()) {
        request.mode = mode;
        EXPECT_TRUE(WireCoding::encode(request).contains("\"mode\":\"" + Platform::rawValue(mode).toUtf8() + "\""));
    }
    // The bare request has no bucket and writes no such key, so the text found below can come only
    // from this assignment.
    request.tasks[0].bucket = Jobs::Bucket::later;
    EXPECT_TRUE(WireCoding::encode(request).contains(R"("bucket":"later")"));
}

// --- dates

struct DateCase {
    const char* name;
    const char* text;
};

class DecodesDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(DecodesDate, AsPythonReadsIt)
{
    // The Z is replaced because not every fromisoformat accepts it. repr prints enough digits to
    // give back the same double, so nothing is lost on the way through text.
    const auto oracle = TestSupport::python(
        "import sys, datetime\n"
        "print(repr(datetime.datetime.fromisoformat(sys.argv[1].replace('Z', '+00:00')).timestamp()))\n",
        {GetParam().text});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err.constData();
    // DOUBLE_EQ allows a few units in the last place, as the two sides may add the fraction in a
    // different order.
    EXPECT_DOUBLE_EQ(WireCoding::decodeDate(QString::fromLatin1(GetParam().text)).secondsSince1970(),
                     oracle.out.trimmed().toDouble());
}

// The first three rows name the same instant, 1741080600: 10:30 less one hour and 04:00 plus five
// and a half hours are both 09:30 UTC. The row before the epoch is -0.5, where a fraction added
// with the wrong sign would give -1.5.
INSTANTIATE_TEST_SUITE_P(
    Iso8601, DecodesDate,
    ::testing::Values(DateCase{"Utc", "2025-03-04T09:30:00Z"}, DateCase{"PositiveOffset", "2025-03-04T10:30:00+01:00"},
                      DateCase{"NegativeHalfHourOffset", "2025-03-04T04:00:00-05:30"},
                      DateCase{"Milliseconds", "2025-03-04T09:30:00.250Z"}, DateCase{"OneFractionDigit", "2025-03-04T09:30:00.5Z"},
                      DateCase{"FractionWithOffset", "2025-03-04T10:30:00.125+01:00"},
                      DateCase{"BeforeTheEpoch", "1969-12-31T23:59:59.5Z"}, DateCase{"LeapDay", "2024-02-29T23:59:59Z"}),
    [](const auto& info) { return std::string(info.param.name); });

class RefusesDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(RefusesDate, AsInvalid)
{
    // A try block instead of EXPECT_THROW, so that the kind and text of the error can be checked
    // too. The failure line is reached only when nothing was thrown.
    try {
        // fromUtf8 is needed for the row with wide digits, which lie outside Latin-1.
        WireCoding::decodeDate(QString::fromUtf8(GetParam().text));
        ADD_FAILURE() << "decoded " << GetParam().text;
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.description(), "Invalid ISO 8601 date");
    }
}

// The decoder is narrower than ISO 8601, which knows dates without a time, hour 24 and second 60.
// February 29 fails for 2025 but passes for 2024 in the table above, so the calendar is checked
// and not just the digits. The wide digits count as digits in Unicode, so a general digit test
// would let them through.
INSTANTIATE_TEST_SUITE_P(
    Iso8601, RefusesDate,
    ::testing::Values(DateCase{"DateOnly", "2025-03-04"}, DateCase{"NoSeconds", "2025-03-04T09:30Z"},
                      DateCase{"NoZone", "2025-03-04T09:30:00"}, DateCase{"SpaceForT", "2025-03-04 09:30:00Z"},
                      DateCase{"LowerCaseT", "2025-03-04t09:30:00Z"}, DateCase{"NoSuchDay", "2025-02-29T09:30:00Z"},
                      DateCase{"Hour24", "2025-03-04T24:00:00Z"}, DateCase{"LeapSecond", "2025-03-04T23:59:60Z"},
                      DateCase{"EmptyFraction", "2025-03-04T09:30:00.Z"}, DateCase{"OffsetWithoutColon", "2025-03-04T09:30:00+0100"},
                      DateCase{"TrailingText", "2025-03-04T09:30:00Zjunk"}, DateCase{"Empty", ""},
                      DateCase{"WideDigits", "２０２５-03-04T09:30:00Z"}, DateCase{"YearZero", "0000-01-01T00:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireCodingDates, WritesWholeSecondsInUtcDroppingTheFraction)
{
    EXPECT_EQ(WireCoding::encodeDate(utc(2025, 3, 4, 9, 30, 0, 0.999)), "2025-03-04T09:30:00Z");
    // Dropping the fraction means going to the earlier second, before the epoch too. Cutting -0.5
    // toward zero would give 1970-01-01T00:00:00Z.
    EXPECT_EQ(WireCoding::encodeDate(Platform::Date(-0.5)), "1969-12-31T23:59:59Z");
    // The year is padded to four digits. This line and the next mark the two ends of the range
    // checked here.
    EXPECT_EQ(WireCoding::encodeDate(utc(1, 1, 1, 0, 0, 0)), "0001-01-01T00:00:00Z");
    EXPECT_EQ(WireCoding::encodeDate(utc(9999, 12, 31, 23, 59, 59)), "9999-12-31T23:59:59Z");
}

TEST(WireCodingDates, ADateWithoutAWrittenFormFailsTheEncoding)
{
    // The last value is one second past the end of 9999 and would need a year of five digits,
    // which the fixed form has no room for.
    for (const double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 utc(9999, 12, 31, 23, 59, 59).secondsSince1970() + 1}) {
        TriageRequest request = WireTestValues::bareTriageRequest();
        request.now = Platform::Date(seconds);
        try {
            WireCoding::encode(request);
            ADD_FAILURE() << "encoded " << seconds;
        } catch (const WireCoding::EncodingError& error) {
            // The path names the field at fault, so the error tells which date of a larger request
            // could not be written.
            EXPECT_EQ(error.codingPath(), "now");
        }
    }
}

TEST(WireCodingDates, ANumberInADateFieldIsATypeMismatch)
{
    try {
        // The number is the Unix time of the very instant in end, so it would make sense as a
        // date. It is refused for its type, and as end is valid the path can point only to start.
        WireCoding::decode<WireInterval>(R"({"start":1741080600,"end":"2025-03-04T09:30:00Z"})");
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(error.codingPath(), "start");
    }
}

// --- strict reading

struct StrictCase {
    const char* name;
    QByteArray body;
    DecodingError::Kind kind;
    // The keys leading to the fault; it stays empty when the body as a whole is wrong.
    const char* path;
};

// WirePerson suits these rows because it has one required field, tag, beside the optional name and
// note.
class RefusesBody : public ::testing::TestWithParam<StrictCase> {};

TEST_P(RefusesBody, WithTheKindAndPlaceOfTheFault)
{
    try {
        WireCoding::decode<WirePerson>(GetParam().body);
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), GetParam().kind);
        EXPECT_EQ(error.codingPath(), GetParam().path);
    }
}

// A missing key and a null are told apart for a required field: keyNotFound against valueNotFound.
// An optional field may be absent or null, but a value of the wrong type still fails the body
// instead of being read as nothing. Text that is no JSON, and an empty body, are dataCorrupted,
// while a valid array where an object belongs is a typeMismatch.
INSTANTIATE_TEST_SUITE_P(
    WireCoding, RefusesBody,
    ::testing::Values(StrictCase{"NotJson", "tag", DecodingError::Kind::dataCorrupted, ""},
                      StrictCase{"Empty", "", DecodingError::Kind::dataCorrupted, ""},
                      StrictCase{"ArrayAtTheTop", R"([{"tag":"p1"}])", DecodingError::Kind::typeMismatch, ""},
                      StrictCase{"MissingRequiredKey", R"({"name":"Ana"})", DecodingError::Kind::keyNotFound, "tag"},
                      StrictCase{"NullRequiredKey", R"({"tag":null})", DecodingError::Kind::valueNotFound, "tag"},
                      StrictCase{"NumberForText", R"({"tag":1})", DecodingError::Kind::typeMismatch, "tag"},
                      StrictCase{"NumberForOptionalText", R"({"tag":"p1","note":2})", DecodingError::Kind::typeMismatch, "note"}),
    [](const auto& info) { return std::string(info.param.name); });

// 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; read through a double
// it would come back as 9007199254740992. The refused values are a fraction, a number beyond 64
// bits, and a text and a boolean that a lenient reader would turn into 1.
TEST(WireCoding, IntegersMustBeWholeAndFitSixtyFourBits)
{
    EXPECT_EQ(WireCoding::decode<TriageDone>(R"({"taskRef":9007199254740993,"msgRef":-4})"),
              (TriageDone{9007199254740993LL, -4}));
    EXPECT_THROW(WireCoding::decode<TriageDone>(R"({"taskRef":1.5,"msgRef":1})"), DecodingError);
    EXPECT_THROW(WireCoding::decode<TriageDone>(R"({"taskRef":1e30,"msgRef":1})"), DecodingError);
    EXPECT_THROW(WireCoding::decode<TriageDone>(R"({"taskRef":"1","msgRef":1})"), DecodingError);
    EXPECT_THROW(WireCoding::decode<TriageDone>(R"({"taskRef":true,"msgRef":1})"), DecodingError);
}

TEST(WireCoding, AbsentAndNullOptionalsReadAsNothingAndUnknownKeysAreIgnored)
{
    const WirePerson expected{"p1", std::nullopt, std::nullopt};
    EXPECT_EQ(WireCoding::decode<WirePerson>(R"({"tag":"p1"})"), expected);
    EXPECT_EQ(WireCoding::decode<WirePerson>(R"({"tag":"p1","name":null,"note":null})"), expected);
    // Keys are matched by exact case, so "Name" counts as unknown and name stays empty. The nested
    // value under extra must be skipped whole, without upsetting the fields around it.
    EXPECT_EQ(WireCoding::decode<WirePerson>(R"({"tag":"p1","Name":"x","extra":{"deep":[1,2]}})"), expected);
}

} // namespace
