#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

class QProcess;

namespace TestSupport {

// A user of the test server with a private database of its own that only it (and the admin) may use.
struct CouchAccount {
    QUrl url;
    QString user;
    QString password;
    QString database;
};

// A CouchDB-protocol server (pouchdb-server, installed from testing/couch-server by the bootstrap
// script) on 127.0.0.1 and a free port. Every failure to start or to set it up throws, so a test
// that needs it fails instead of skipping.
class CouchServer {
public:
    // In memory, or on disk in dataDirectory so that a restarted server finds its data again.
    explicit CouchServer(std::optional<QString> dataDirectory = std::nullopt);
    ~CouchServer();
    CouchServer(const CouchServer&) = delete;
    CouchServer& operator=(const CouchServer&) = delete;

    // The test program's server: the one HALVORN_TEST_COUCH_URL names when it is set (its base URL
    // with an admin's name and password as user info, e.g. a real CouchDB), else an in-memory server
    // started on first use and stopped when the program ends.
    static CouchServer& shared();
    // A server someone else runs, reached with its admin's credentials; it cannot be killed or started.
    static std::unique_ptr<CouchServer> external(const QUrl& urlWithAdmin);

    QUrl url() const;
    quint16 port() const { return m_port; }

    // A new user with its own database, made by the admin.
    CouchAccount freshAccount();

    // A request with the admin's credentials; the status and the body of the answer.
    std::pair<int, QByteArray> adminRequest(const QByteArray& method, const QString& path, const QByteArray& body = {});

    // Kills the server at once (SIGKILL) and starts it again on the same port and folder.
    void kill();
    void start();
    bool isRunning() const;

private:
    struct External {};
    CouchServer(External, const QUrl& urlWithAdmin);

    std::optional<QUrl> m_external;
    QString m_adminUser = QStringLiteral("admin");
    std::optional<QString> m_dataDirectory;
    QTemporaryDir m_scratch;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_adminPassword;
    bool m_adminMade = false;
};

} // namespace TestSupport
