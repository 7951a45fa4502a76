#pragma once

#include "TestSupport/Oracle.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace TestSupport {

// secret-tool talks to the same Secret Service as the code under test but shares no code with it, so it
// both plants items for a test and checks what the code wrote.
ProcessResult secretTool(const QStringList& args, const QByteArray& input = {});

// How many items carry exactly these attributes (name, value, name, value, ...).
int secretItemCount(const QStringList& attributes);

// A fixture for tests that need a real Secret Service on the session bus. Inside the test session
// (scripts/with-test-session.sh sets HALVORN_IN_TEST_SESSION=1) a missing service fails the test;
// elsewhere the test is skipped with a note. Each test gets its own service name, since tests share the
// keyring with each other and with parallel runs; items under it are cleared afterwards.
class SecretServiceTest : public ::testing::Test {
protected:
    SecretServiceTest();
    void SetUp() override;
    void TearDown() override;

    const QString service;
};

} // namespace TestSupport
