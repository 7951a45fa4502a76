/*
 * Drives the Secret Service through the secret-tool program and gives tests a fixture around it.
 * SetUp proves with a store and a lookup that a service answers, and otherwise fails or skips the
 * test. TearDown removes what the test stored under its service name.
 */
#include "TestSupport/SecretServiceTest.h"

#include <QUuid>

namespace TestSupport {

ProcessResult secretTool(const QStringList& args, const QByteArray& input)
{
    return run(QStringLiteral("secret-tool"), args, input);
}

int secretItemCount(const QStringList& attributes)
{
    const ProcessResult found = secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + attributes);
    // Every item's block starts with its object path in brackets on a line of its own.
    int count = 0;
    for (const QByteArray& line : found.out.split('\n')) {
        if (line.startsWith("[/"))
            ++count;
    }
    return count;
}

// The random UUID keeps this fixture's items apart from those of other tests and earlier runs,
// which lets TearDown clear by service alone.
SecretServiceTest::SecretServiceTest()
    : service(QStringLiteral("test.halvorn.") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

void SecretServiceTest::SetUp()
{
    const QStringList probe{QStringLiteral("service"), service, QStringLiteral("account"), QStringLiteral("probe")};
    const ProcessResult stored = secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label"),
                                                        QStringLiteral("probe")} + probe,
                                            "probe");
    const bool answers = stored.exitCode == 0 && secretTool(QStringList{QStringLiteral("lookup")} + probe).out == "probe";
    // Runs before either outcome is decided, so the test body does not find the probe among its
    // own items.
    secretTool(QStringList{QStringLiteral("clear")} + probe);
    if (answers)
        return;
    // FAIL returns from SetUp, so the skip below is reached only when the variable is not 1.
    if (qEnvironmentVariable("HALVORN_IN_TEST_SESSION") == QLatin1String("1"))
        FAIL() << "no Secret Service answers inside the test session: " << stored.err.constData();
    GTEST_SKIP() << "no Secret Service on this session bus; run the tests under scripts/with-test-session.sh";
}

void SecretServiceTest::TearDown()
{
    // secret-tool clears by the attributes given, so every item of this test's service goes.
    secretTool({QStringLiteral("clear"), QStringLiteral("service"), service});
}

} // namespace TestSupport
