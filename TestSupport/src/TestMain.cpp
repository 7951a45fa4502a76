#include <QCoreApplication>
#include <gmock/gmock.h>
#include <openssl/crypto.h>

// Tests that touch Qt networking, timers or coroutines need an application object and its event loop.
int main(int argc, char** argv)
{
    // OpenSSL sets itself up at its first use. Done first on a worker thread, the error state that set-up
    // makes for that thread is never freed, and the sanitizers' leak check fails whichever test came first.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
