/*
 * Pins down the status lines that ConnectionInputs::connections derives from a set of inputs, a
 * moment, a time zone and a locale. The table rows each build one set of inputs, name the kind of
 * line they care about and give its expected state, text, fix and download progress; a single
 * parameterised test body runs them. Many rows set two conflicting inputs at once, so together
 * they also fix which input wins. Plain tests after the tables cover untouched inputs, locale
 * formatting, equality of Connection, and the raw values, titles and help links of the enums.
 */
#include "HalvornMacUI/model/ConnectionInputs.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <optional>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using Platform::Date;

namespace {

// The separator between the parts of a line, a middle dot with a space on each side. The escape
// keeps the character independent of the encoding the compiler assumes for the source.
const QString dot = QStringLiteral(" \u00B7 ");

// Builds a moment from Berlin wall-clock time, the same zone the tests pass to connections, so the
// hour written in a row is the hour expected in the text: berlin(2024, 3, 4, 9, 30) shows as 09:30
// in the en_GB rows whatever zone the test machine is in.
Date berlin(int year, int month, int day, int hour, int minute)
{
    return Date::fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin")));
}

struct Expected {
    ConnectionState state;
    QString line;
    // Has no default, so rows write {} for it, which asserts that the line offers no fix rather
    // than leaving the matter unchecked.
    std::optional<ConnectionFix> fix;
    // A row that leaves this out still asserts something: the line must carry no progress. That is
    // how eightOfTenIsConnected checks that the count given as input is dropped once the line says
    // Connected.
    std::optional<MailDownloadProgress> progress = std::nullopt;
};

// One table row, filled by position, so the order of the members matters to the rows below. The
// name becomes part of the test's name, so it must be unique within its table and hold only
// letters, digits and underscores.
struct LineCase {
    const char* name;
    ConnectionInputs inputs;
    ConnectionKind kind;
    Expected expected;
    // Rows share this moment unless they give a fifth value. sameRunSeenNextMorning does: a run on
    // 4 March at 09:30 seen on 5 March at 07:00 is 21.5 hours old, yet its text gains the date.
    // The change therefore follows the calendar day and not 24 elapsed hours, which runYesterday,
    // almost 25 hours old, could not tell apart.
    Date now = berlin(2024, 3, 4, 15, 0);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// LineCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

// Lets a row state its inputs as one expression: it starts from default inputs, lets the callable
// alter them in place and returns the result. Whatever a row does not set therefore keeps its
// default, and several rows rely on that.
ConnectionInputs with(auto change)
{
    ConnectionInputs inputs;
    change(inputs);
    return inputs;
}

// Holds no state of its own. Each instantiation below puts its prefix before the suite name, so
// two tables can both have a row called noAccess, and the plain tests that also use the name
// ConnectionLines do not collide with the parameterised ones.
class ConnectionLines : public ::testing::TestWithParam<LineCase> {};

// Checks the shape of the whole result for each row, then the one line the row is about. A row
// says nothing about the text or state of the other five lines.
TEST_P(ConnectionLines, GivesTheLineOfItsRow)
{
    const LineCase& c = GetParam();
    const auto lines = c.inputs.connections(c.now, QTimeZone("Europe/Berlin"), QLocale(QStringLiteral("en_GB")));
    // Must be the asserting form: it leaves the test on failure, before the code below indexes
    // into the result.
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].kind, Platform::allCases<ConnectionKind>()[i]);
    // Uses the enum value as an index, which is right only while the kinds are numbered from zero
    // in the order of the lines. The loop above checks the lines against allCases, so a reordering
    // shows up there as well.
    const Connection& line = lines[static_cast<std::size_t>(c.kind)];
    EXPECT_EQ(line.state, c.expected.state);
    EXPECT_EQ(line.line, c.expected.line);
    EXPECT_EQ(line.fix, c.expected.fix);
    EXPECT_EQ(line.progress, c.expected.progress);
}

using K = ConnectionKind;
using S = ConnectionState;
using F = ConnectionFix;
using H = ReaderHealth;
using P = PermissionState;

// The last row uses untouched inputs, so a health that was never set must read as waiting and not
// as a failure. An empty result is attention instead of problem, and unlike the Mail row of the
// same name it offers no fix.
INSTANTIATE_TEST_SUITE_P(
    Messages, ConnectionLines,
    ::testing::Values(
        LineCase{"ok", with([](auto& i) { i.messagesHealth = H::ok; }), K::messages, {S::ok, "Connected", {}}},
        LineCase{"noAccess", with([](auto& i) { i.messagesHealth = H::noAccess; }), K::messages,
                 {S::problem, "Needs Full Disk Access", F::fullDiskAccess}},
        LineCase{"notSetUp", with([](auto& i) { i.messagesHealth = H::notSetUp; }), K::messages,
                 {S::problem, "Can't find Messages data. Open Messages and sign in.", {}}},
        LineCase{"formatNotRecognised", with([](auto& i) { i.messagesHealth = H::formatNotRecognised; }), K::messages,
                 {S::problem, "This version of Messages isn't supported yet. Update Halvorn.", {}}},
        LineCase{"nothingFound", with([](auto& i) { i.messagesHealth = H::nothingFound; }), K::messages,
                 {S::attention, "Connected" + dot + "nothing in the last 14 days", {}}},
        LineCase{"noStatus", ConnectionInputs{}, K::messages, {S::waiting, "Checked after the first run", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Health is decided before the download count. The count matters in the rows where health is ok,
// and the noStatus row shows that a count alone, 1 of 10, leaves the line waiting.
INSTANTIATE_TEST_SUITE_P(
    Mail, ConnectionLines,
    ::testing::Values(
        LineCase{"eightOfTenIsConnected", with([](auto& i) {
                     i.mailHealth = H::ok;
                     // The total of recent emails comes first, then how many of them have a body.
                     // 8 of 10 lies exactly on the four-fifths limit, and the limit itself counts
                     // as connected.
                     i.mailDownload = MailDownloadProgress{10, 8};
                 }),
                 K::mail, {S::ok, "Connected", {}}},
        LineCase{"sevenOfTenIsDownloading", with([](auto& i) {
                     i.mailHealth = H::ok;
                     // One email below the limit: 7 of 10 is under four fifths, so the line turns
                     // to attention, and the same pair is handed on as progress next to the text.
                     i.mailDownload = MailDownloadProgress{10, 7};
                 }),
                 K::mail,
                 {S::attention, "Downloading" + dot + "7 of 10 recent emails", F::openMail,
                  MailDownloadProgress{10, 7}}},
        LineCase{"thirtySevenOf120", with([](auto& i) {
                     i.mailHealth = H::ok;
                     // Four fifths of 120 is 96, so 37 is far below. The larger numbers also show
                     // that the text uses the real counts and not a percentage.
                     i.mailDownload = MailDownloadProgress{120, 37};
                 }),
                 K::mail,
                 {S::attention, "Downloading" + dot + "37 of 120 recent emails", F::openMail,
                  MailDownloadProgress{120, 37}}},
        // 4 of 5 is exactly four fifths: a floating-point test could land either side.
        LineCase{"exactlyFourFifths", with([](auto& i) {
                     i.mailHealth = H::ok;
                     i.mailDownload = MailDownloadProgress{5, 4};
                 }),
                 K::mail, {S::ok, "Connected", {}}},
        LineCase{"nothingRecent", with([](auto& i) {
                     i.mailHealth = H::ok;
                     // With no recent emails there is no share to work out. The line must come out
                     // as connected, so the calculation has to cope with a total of zero.
                     i.mailDownload = MailDownloadProgress{0, 0};
                 }),
                 K::mail, {S::ok, "Connected", {}}},
        LineCase{"noCount", with([](auto& i) { i.mailHealth = H::ok; }), K::mail, {S::ok, "Connected", {}}},
        LineCase{"noAccess", with([](auto& i) { i.mailHealth = H::noAccess; }), K::mail,
                 {S::problem, "Needs Full Disk Access", F::fullDiskAccess}},
        LineCase{"notSetUpEvenWhileDownloading", with([](auto& i) {
                     i.mailHealth = H::notSetUp;
                     // 1 of 10 would read as downloading if health were ok. A missing account
                     // wins, and the progress is dropped with it.
                     i.mailDownload = MailDownloadProgress{10, 1};
                 }),
                 K::mail, {S::problem, "Add your email account in Apple Mail", F::openMail}},
        LineCase{"formatNotRecognised", with([](auto& i) { i.mailHealth = H::formatNotRecognised; }), K::mail,
                 {S::problem, "This version of Mail isn't supported yet. Update Halvorn.", {}}},
        LineCase{"nothingFound", with([](auto& i) { i.mailHealth = H::nothingFound; }), K::mail,
                 {S::attention, "Connected" + dot + "no mail in the last 14 days. Leave Mail open while it downloads.",
                  F::openMail}},
        LineCase{"noStatus", with([](auto& i) { i.mailDownload = MailDownloadProgress{10, 1}; }), K::mail,
                 {S::waiting, "Checked after the first run", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Permission is looked at before the number of calendars. An unset calendarsOn means that all
// calendars are on, which is different from zero; calendarNotAsked shows that a count of 3 changes
// nothing until permission is granted.
INSTANTIATE_TEST_SUITE_P(
    ContactsAndCalendar, ConnectionLines,
    ::testing::Values(
        LineCase{"contactsGranted", with([](auto& i) { i.contacts = P::granted; }), K::contacts,
                 {S::ok, "Allowed", {}}},
        LineCase{"contactsDenied", with([](auto& i) { i.contacts = P::denied; }), K::contacts,
                 {S::attention, "Not allowed. Messages show phone numbers instead of names.", F::contactsSettings}},
        LineCase{"contactsNotAsked", ConnectionInputs{}, K::contacts, {S::waiting, "Not asked yet", {}}},
        LineCase{"calendarAllOn", with([](auto& i) { i.calendar = P::granted; }), K::calendar,
                 {S::ok, "Allowed" + dot + "all calendars on", {}}},
        LineCase{"calendarNoneOn", with([](auto& i) {
                     i.calendar = P::granted;
                     // Zero is a case of its own: access is granted, but the plan has no events to
                     // avoid, so the line asks for attention. It offers no fix, since the system
                     // permission is not what is missing.
                     i.calendarsOn = 0;
                 }),
                 K::calendar,
                 {S::attention, "Allowed, but every calendar is off. Your plan won't avoid your events.", {}}},
        LineCase{"calendarOneOn", with([](auto& i) {
                     i.calendar = P::granted;
                     // Guards the singular; the row with 3 checks the plural.
                     i.calendarsOn = 1;
                 }),
                 K::calendar, {S::ok, "Allowed" + dot + "1 calendar on", {}}},
        LineCase{"calendarThreeOn", with([](auto& i) {
                     i.calendar = P::granted;
                     i.calendarsOn = 3;
                 }),
                 K::calendar, {S::ok, "Allowed" + dot + "3 calendars on", {}}},
        LineCase{"calendarDenied", with([](auto& i) {
                     i.calendar = P::denied;
                     // Denied access and zero calendars both ask for attention, but the denied
                     // text has to win because its fix leads to the calendar settings.
                     i.calendarsOn = 0;
                 }),
                 K::calendar, {S::attention, "Not allowed. Your plan won't avoid your events.", F::calendarSettings}},
        LineCase{"calendarNotAsked", with([](auto& i) { i.calendarsOn = 3; }), K::calendar,
                 {S::waiting, "Not asked yet", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// For the iCloud line the rows establish this order: signed out, then an unopened sync file, then
// a server problem, then signed in. For the server line a blocker comes first, then the absence of
// any run, then failed runs, then the time of the last run. Texts passed through
// PlatformWords::replaced are expected in whatever wording that function returns, so those rows
// follow it instead of fixing the words here.
INSTANTIATE_TEST_SUITE_P(
    CloudAndServer, ConnectionLines,
    ::testing::Values(
        LineCase{"signedIn", with([](auto& i) { i.iCloudAvailable = true; }), K::iCloud, {S::ok, "Signed in", {}}},
        LineCase{"signedOut", ConnectionInputs{}, K::iCloud,
                 {S::problem, PlatformWords::replaced(u"Not signed in. Tasks won't reach your iPhone."), F::iCloudSettings}},
        LineCase{"syncServerUnreachable", with([](auto& i) {
                     i.iCloudAvailable = true;
                     // Unreachable is the mild case, attention with a promise that changes are
                     // kept. The other three server problems in this table are rated as problem.
                     i.syncServerProblem = Platform::Cloud::ServerProblem::unreachable;
                 }),
                 K::iCloud, {S::attention, "Can't reach your sync server. Changes are kept.", {}}},
        LineCase{"syncServerRefusedTheSignIn", with([](auto& i) {
                     i.iCloudAvailable = true;
                     i.syncServerProblem = Platform::Cloud::ServerProblem::signInRefused;
                 }),
                 K::iCloud, {S::problem, "Your sync server refused the sign-in.", {}}},
        LineCase{"syncServerCertificateNotTrusted", with([](auto& i) {
                     i.iCloudAvailable = true;
                     i.syncServerProblem = Platform::Cloud::ServerProblem::certificateNotTrusted;
                 }),
                 K::iCloud, {S::problem, "Your sync server's certificate isn't trusted.", {}}},
        LineCase{"syncKeyMismatch", with([](auto& i) {
                     i.iCloudAvailable = true;
                     i.syncServerProblem = Platform::Cloud::ServerProblem::keyMismatch;
                 }),
                 K::iCloud, {S::problem, "This computer's encryption key doesn't match your sync account.", {}}},
        LineCase{"syncFileUnopened", with([](auto& i) {
                     i.iCloudAvailable = true;
                     i.unopenedSyncFile = QStringLiteral("/media/share/cloud.sqlite");
                     // Both faults are set to show that the file wins over the server. The path
                     // must appear in the text exactly as given.
                     i.syncServerProblem = Platform::Cloud::ServerProblem::unreachable;
                 }),
                 K::iCloud,
                 {S::problem, "Can't open your sync database at /media/share/cloud.sqlite. Changes are kept.",
                  F::iCloudSettings}},
        LineCase{"signedOutWithAnUnopenedFile", with([](auto& i) {
                     // iCloudAvailable stays at its default, which reads as signed out, and that
                     // hides the file problem: the expected line is the same as for untouched
                     // inputs.
                     i.unopenedSyncFile = QStringLiteral("/media/share/cloud.sqlite");
                 }),
                 K::iCloud, {S::problem, PlatformWords::replaced(u"Not signed in. Tasks won't reach your iPhone."), F::iCloudSettings}},
        LineCase{"signedOutBeforeAnyServerProblem", with([](auto& i) {
                     // The same rule for the server: while signed out, an unreachable server is
                     // not mentioned.
                     i.syncServerProblem = Platform::Cloud::ServerProblem::unreachable;
                 }),
                 K::iCloud, {S::problem, PlatformWords::replaced(u"Not signed in. Tasks won't reach your iPhone."), F::iCloudSettings}},
        LineCase{"updateRequired", with([](auto& i) {
                     i.blocker = Blocker::updateRequired;
                     // A last run is set on purpose. Without the blocker these inputs would give
                     // the Connected line of runToday, so the row proves that the blocker wins.
                     i.lastRunAt = berlin(2024, 3, 4, 9, 30);
                 }),
                 K::server, {S::problem, "Update Halvorn to keep it working", {}}},
        LineCase{"backendUnreachable", with([](auto& i) {
                     i.blocker = Blocker::backendUnreachable;
                     i.lastRunAt = berlin(2024, 3, 4, 9, 30);
                 }),
                 K::server, {S::problem, "Can't reach Halvorn's server", {}}},
        LineCase{"noRun", ConnectionInputs{}, K::server, {S::waiting, "Not run yet", {}}},
        LineCase{"lastRunNotAnswered", with([](auto& i) {
                     i.lastRunAt = berlin(2024, 3, 4, 9, 30);
                     // Failed runs keep the time of the last run but change Connected to Not
                     // reached. The count itself is not shown, and without any last run it has no
                     // effect, as failedRunsBeforeAnyRun checks.
                     i.failedRunsInARow = 2;
                 }),
                 K::server, {S::attention, "Not reached" + dot + "last run at 09:30", {}}},
        LineCase{"failedRunsBeforeAnyRun", with([](auto& i) { i.failedRunsInARow = 1; }), K::server,
                 {S::waiting, "Not run yet", {}}},
        LineCase{"runToday", with([](auto& i) { i.lastRunAt = berlin(2024, 3, 4, 9, 30); }), K::server,
                 {S::ok, "Connected" + dot + "last run at 09:30", {}}},
        LineCase{"runYesterday", with([](auto& i) { i.lastRunAt = berlin(2024, 3, 3, 14, 5); }), K::server,
                 {S::ok, "Connected" + dot + "last run 3 Mar at 14:05", {}}},
        LineCase{"sameRunSeenNextMorning", with([](auto& i) { i.lastRunAt = berlin(2024, 3, 4, 9, 30); }), K::server,
                 {S::ok, "Connected" + dot + "last run 4 Mar at 09:30", {}}, berlin(2024, 3, 5, 7, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that cannot be used says so in both rows, over whatever the last run found, and its fix
// opens the guide that shows where Halvorn looks.
INSTANTIATE_TEST_SUITE_P(
    RefusedFolder, ConnectionLines,
    ::testing::Values(
        LineCase{"messagesOverOk", with([](auto& i) {
                     i.messagesHealth = H::ok;
                     i.sourceRefusal = QStringLiteral("Not read: the folder isn't there.");
                 }),
                 K::messages, {S::problem, "Not read: the folder isn't there.", F::fullDiskAccess}},
        LineCase{"mailBeforeTheFirstRun", with([](auto& i) { i.sourceRefusal = QStringLiteral("Not read: not a full path."); }),
                 K::mail, {S::problem, "Not read: not a full path.", F::fullDiskAccess}},
        LineCase{"mailOverADownload", with([](auto& i) {
                     i.mailHealth = H::ok;
                     i.mailDownload = MailDownloadProgress{10, 7};
                     // 7 of 10 would normally show as downloading with progress attached. The
                     // refusal replaces the text, the state and the fix, and the progress must be
                     // gone too.
                     i.sourceRefusal = QStringLiteral("Not read: not a full path.");
                 }),
                 K::mail, {S::problem, "Not read: not a full path.", F::fullDiskAccess}},
        LineCase{"contactsUntouched", with([](auto& i) {
                     i.contacts = P::granted;
                     i.sourceRefusal = QStringLiteral("Not read: not a full path.");
                 }),
                 K::contacts, {S::ok, "Allowed", {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Default inputs stand for an installation where nothing has run or been asked yet. Such lines
// must not look like faults or offer a fix.
TEST(ConnectionLines, AFreshInstallationWaitsOnEverythingButTheAccount)
{
    const auto lines = ConnectionInputs{}.connections(berlin(2024, 3, 4, 15, 0), QTimeZone("Europe/Berlin"),
                                                      QLocale(QStringLiteral("en_GB")));
    for (const Connection& line : lines) {
        // The account line is left out because default inputs already count as signed out, which
        // is a problem with a fix; the signedOut row covers it.
        if (line.kind == ConnectionKind::iCloud)
            continue;
        // The raw value is added to the message because the loop would otherwise not show which
        // line failed.
        EXPECT_EQ(line.state, ConnectionState::waiting) << Platform::rawValue(line.kind).toStdString();
        EXPECT_EQ(line.fix, std::nullopt);
        EXPECT_EQ(line.progress, std::nullopt);
    }
}

// The tables run in en_GB alone, so this is the check that date order and clock style come from
// the locale passed in: 14:05 on 3 March becomes Mar 3 at 2:05 PM.
TEST(ConnectionLines, TheServerTimeFollowsTheLocale)
{
    ConnectionInputs inputs;
    inputs.lastRunAt = berlin(2024, 3, 3, 14, 5);
    const auto lines = inputs.connections(berlin(2024, 3, 4, 15, 0), QTimeZone("Europe/Berlin"),
                                          QLocale(QStringLiteral("en_US")));
    // The server line is the last one, hence back(). The character before PM is a narrow no-break
    // space, as the locale data has it; an ordinary space there would make the comparison fail
    // although both look alike.
    EXPECT_EQ(lines.back().line, "Connected" + dot + QStringLiteral("last run Mar 3 at 2:05\u202FPM"));
}

TEST(Connection, IsEqualOnlyWhenAllFiveFieldsAre)
{
    // Both optional fields are filled, so each change below can empty them or alter what they
    // hold.
    const Connection base{ConnectionKind::mail, ConnectionState::attention, QStringLiteral("Downloading"),
                          ConnectionFix::openMail, MailDownloadProgress{10, 7}};
    EXPECT_EQ(base, base);
    // Returns an altered copy and leaves base as it is, so each comparison differs from it in one
    // respect only.
    auto changed = [&](auto change) {
        Connection other = base;
        change(other);
        return other;
    };
    EXPECT_NE(base, changed([](Connection& c) { c.kind = ConnectionKind::messages; }));
    EXPECT_NE(base, changed([](Connection& c) { c.state = ConnectionState::ok; }));
    EXPECT_NE(base, changed([](Connection& c) { c.line += u'.'; }));
    EXPECT_NE(base, changed([](Connection& c) { c.fix.reset(); }));
    // Reaching through the optional is valid because base holds a progress. The two counts are
    // changed separately to show that each takes part in the comparison.
    EXPECT_NE(base, changed([](Connection& c) { c.progress->recent = 11; }));
    EXPECT_NE(base, changed([](Connection& c) { c.progress->withBody = 8; }));
    EXPECT_NE(base, changed([](Connection& c) { c.progress.reset(); }));
    // Covers equality when both optionals are empty, which the comparisons with base do not reach.
    const Connection plain{ConnectionKind::mail, ConnectionState::ok, QStringLiteral("Connected"), {}, {}};
    // The extra parentheses are needed: without them the preprocessor would take the commas inside
    // the braces as separators between macro arguments.
    EXPECT_EQ(plain, (Connection{ConnectionKind::mail, ConnectionState::ok, QStringLiteral("Connected"), {}, {}}));
}

// Ties three things to one order: allCases, the raw values and the titles. Since the table test
// compares the lines with allCases, this list is also the order in which the lines appear.
TEST(ConnectionKind, RawValuesAndTitlesInLineOrder)
{
    // The raw value iCloud is expected as plain text, while its title goes through
    // PlatformWords::replaced: the wording may vary, the identifier may not.
    const std::vector<std::pair<QString, QString>> expected{
        {"messages", "Messages"}, {"mail", "Mail"},     {"contacts", "Contacts"},
        {"calendar", "Calendar"}, {"iCloud", PlatformWords::replaced(u"iCloud")}, {"server", "Halvorn server"}};
    const auto cases = Platform::allCases<ConnectionKind>();
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Platform::rawValue(cases[i]), expected[i].first);
        EXPECT_EQ(title(cases[i]), expected[i].second);
        // The way back from raw value to kind has to land on the same case, so the two mappings
        // cannot drift apart.
        EXPECT_EQ(Platform::fromRaw<ConnectionKind>(expected[i].first), cases[i]);
    }
}

TEST(ConnectionFix, TitlesAndHelpPagesWithAndWithoutSiteLinks)
{
    // The port is part of the input so that the expected help links can show it is carried over.
    const auto links = SiteLinks::fromString(QStringLiteral("https://halvorn.example:8443"));
    ASSERT_TRUE(links.has_value());
    struct Row {
        ConnectionFix fix;
        QString title;
        // A null pointer means that the fix has no help page, even when site links are present.
        const char* help;
    };
    for (const Row& row : {Row{F::fullDiskAccess, PlatformWords::replaced(u"Open System Settings"), "https://halvorn.example:8443/help/full-disk-access"},
                           Row{F::contactsSettings, PlatformWords::replaced(u"Open System Settings"), nullptr},
                           Row{F::calendarSettings, PlatformWords::replaced(u"Open System Settings"), nullptr},
                           Row{F::iCloudSettings, PlatformWords::replaced(u"Open System Settings"), nullptr},
                           Row{F::openMail, "Open Mail", "https://halvorn.example:8443/help/apple-mail"}}) {
        EXPECT_EQ(title(row.fix), row.title);
        const auto url = helpURL(row.fix, links);
        // Separates the two expectations, since a null pointer must be compared as no link at all
        // and not turned into an empty URL.
        if (row.help)
            EXPECT_EQ(url, QUrl(QString::fromLatin1(row.help)));
        else
            EXPECT_EQ(url, std::nullopt);
        // Runs for each row, including the two that have a help page: without site links there is
        // nothing to build a link from, so none may be returned.
        EXPECT_EQ(helpURL(row.fix, std::nullopt), std::nullopt);
    }
}

} // namespace
