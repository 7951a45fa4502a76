/*
 * Gives tests a CouchDB-style server: either a pouchdb-server child process or one already running
 * that HALVORN_TEST_COUCH_URL names. Either way the object ends up with a base URL that ends in a
 * slash and admin credentials, and adminRequest() joins the two with a relative path. start()
 * launches the child, waits for its log to say it is up and makes the admin once, so kill()
 * followed by start() is a restart at the same address with the same password. freshAccount() then
 * builds users and databases out of admin requests. Failures are thrown as std::runtime_error.
 */
#include "TestSupport/CouchServer.h"

#include "TestSupport/HttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <stdexcept>

#include <sys/prctl.h>

namespace TestSupport {
namespace {

std::string text(const QString& message)
{
    return message.toStdString();
}

// The Id128 form is 32 hex digits without braces or dashes, so the result needs no escaping in
// JSON, in a URL path or in Basic credentials.
QString randomSecret()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString serverScript()
{
    return QStringLiteral(HALVORN_COUCH_SERVER_DIR "/node_modules/pouchdb-server/bin/pouchdb-server");
}

// A function-local static lets shared() and the captureless cleanup lambda it registers reach the
// same pointer.
std::unique_ptr<CouchServer>& sharedCouchServer()
{
    static std::unique_ptr<CouchServer> server;
    return server;
}

} // namespace

CouchServer::CouchServer(std::optional<QString> dataDirectory)
    : m_dataDirectory(std::move(dataDirectory))
    , m_adminPassword(randomSecret())
{
    // Needed even when the caller gives a data folder, because the configuration file is kept in
    // the scratch folder.
    if (!m_scratch.isValid())
        throw std::runtime_error("no scratch folder for the test server");
    // Chosen here and not in start(), so that a server restarted after kill() comes back at the
    // same url().
    m_port = HttpServer::closedPort();
    start();
}

// m_adminMade is true from the outset, so the check at the end of this constructor already sends
// the credentials.
CouchServer::CouchServer(External, const QUrl& urlWithAdmin)
    : m_adminPassword(urlWithAdmin.password())
    , m_adminMade(true)
{
    if (!urlWithAdmin.isValid() || urlWithAdmin.userName().isEmpty())
        throw std::runtime_error("HALVORN_TEST_COUCH_URL needs an admin's name and password: http(s)://admin:password@host:port/");
    m_adminUser = urlWithAdmin.userName();
    QUrl base = urlWithAdmin.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    m_external = base;
    m_port = quint16(base.port(base.scheme() == QLatin1String("https") ? 443 : 80));
    // _session also answers 200 to an ordinary user, so the body has to name the _admin role as
    // well.
    const auto [status, body] = adminRequest("GET", QStringLiteral("_session"));
    if (status != 200 || !body.contains("_admin"))
        throw std::runtime_error(text(QStringLiteral("the server of HALVORN_TEST_COUCH_URL does not take its admin: %1 %2")
                                          .arg(status)
                                          .arg(QString::fromUtf8(body))));
}

std::unique_ptr<CouchServer> CouchServer::external(const QUrl& urlWithAdmin)
{
    return std::unique_ptr<CouchServer>(new CouchServer(External{}, urlWithAdmin));
}

CouchServer::~CouchServer()
{
    // Null for an external server and after kill(), so there is nothing to stop in those cases.
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

CouchServer& CouchServer::shared()
{
    auto& server = sharedCouchServer();
    // Made at the first call, which is when the environment variable is read. If the constructor
    // throws, the pointer stays empty and the next call tries again.
    if (!server) {
        const QByteArray externalURL = qgetenv("HALVORN_TEST_COUCH_URL");
        server = externalURL.isEmpty() ? std::make_unique<CouchServer>()
                                       : external(QUrl(QString::fromUtf8(externalURL)));
        // Stopped with the application object, while Qt can still wait for the child.
        qAddPostRoutine([] { sharedCouchServer().reset(); });
    }
    return *server;
}

QUrl CouchServer::url() const
{
    if (m_external)
        return *m_external;
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

bool CouchServer::isRunning() const
{
    if (m_external)
        return true;
    return m_process && m_process->state() == QProcess::Running;
}

// Can be called again after kill(). The script and the node binary are looked up before anything
// is launched, so an incomplete installation gives a message that says what to run.
void CouchServer::start()
{
    if (m_external)
        throw std::runtime_error("the server of HALVORN_TEST_COUCH_URL is not started by the tests");
    if (!QFileInfo::exists(serverScript()))
        throw std::runtime_error(text(QStringLiteral("the test server is not installed (%1 is missing): run scripts/bootstrap.sh")
                                          .arg(serverScript())));
    // Some Linux distributions install the Node.js binary as nodejs.
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    if (node.isEmpty())
        throw std::runtime_error("node is not installed: run scripts/bootstrap.sh");

    // Without a data folder the databases stay in memory, and the scratch folder just takes the
    // server's log and configuration.
    const QString folder = m_dataDirectory.value_or(m_scratch.path());
    QDir().mkpath(folder);
    const QString config = QDir(m_scratch.path()).filePath(QStringLiteral("config.json"));
    // Written at the first start alone. The admin made below has to outlast a restart, and writing
    // {} again would drop it while m_adminMade still says it exists.
    if (!QFileInfo::exists(config)) {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write("{}") != 2)
            throw std::runtime_error("cannot write the test server's configuration");
    }
    QStringList arguments{serverScript(), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--dir"), folder,
                          QStringLiteral("--config"), config};
    if (!m_dataDirectory)
        arguments << QStringLiteral("--in-memory");

    m_process = std::make_unique<QProcess>();
    // The server dies with the test program, also when that crashes or is killed.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // With both streams merged, the wait below finds the start message on either one, and error
    // output ends up in the exception's text.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // The server writes its log into the folder it runs in.
    m_process->setWorkingDirectory(folder);
    m_process->start(node, arguments);
    // This covers the launch of the process only; whether the server takes connections is settled
    // by the loop below.
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error(text(QStringLiteral("the test server did not start: %1").arg(m_process->errorString())));
    QByteArray output;
    // The output is collected and searched as a whole, since one read may end in the middle of the
    // phrase. The 60 seconds apply to each wait for more output, and the wait also fails when the
    // process ends.
    while (!output.contains("has started")) {
        if (!m_process->waitForReadyRead(60000))
            throw std::runtime_error(text(QStringLiteral("the test server did not come up: %1")
                                              .arg(QString::fromUtf8(output))));
        output += m_process->readAll();
    }
    // Until an admin exists everyone is one; the first start makes the admin, a restart finds it.
    if (!m_adminMade) {
        // The value is a JSON string, hence the added quotes. This request goes out without
        // credentials because m_adminMade is set only after it has succeeded.
        const auto [status, body] = adminRequest("PUT", QStringLiteral("_config/admins/admin"),
                                                 '"' + m_adminPassword.toUtf8() + '"');
        if (status != 200)
            throw std::runtime_error(text(QStringLiteral("cannot make the test server's admin: %1 %2")
                                              .arg(status)
                                              .arg(QString::fromUtf8(body))));
        m_adminMade = true;
    }
}

// The process gets no chance to shut down in order. In-memory databases are lost with it, while a
// given data folder stays for the next start(). A second call finds no process and does nothing.
void CouchServer::kill()
{
    if (m_external)
        throw std::runtime_error("the server of HALVORN_TEST_COUCH_URL is not killed by the tests");
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(10000);
    m_process.reset();
}

// Blocks the caller in a local event loop, so other events of this thread are handled meanwhile.
// An HTTP error such as 404 is returned like any answer; only a missing answer throws.
std::pair<int, QByteArray> CouchServer::adminRequest(const QByteArray& method, const QString& path,
                                                     const QByteArray& body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url().toString() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (m_adminMade)
        request.setRawHeader("Authorization",
                             "Basic " + (m_adminUser.toUtf8() + ':' + m_adminPassword.toUtf8()).toBase64());
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(30000);
    loop.exec();
    // The reply and the timer quit the same loop, so this tells which of them did.
    if (!reply->isFinished()) {
        reply->abort();
        delete reply;
        throw std::runtime_error(text(QStringLiteral("the test server did not answer %1 %2")
                                          .arg(QString::fromLatin1(method), path)));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    delete reply;
    // Without an HTTP response, as when the connection is refused, the attribute is absent and
    // toInt() gives 0.
    if (status == 0)
        throw std::runtime_error(text(QStringLiteral("the test server is unreachable for %1 %2")
                                          .arg(QString::fromLatin1(method), path)));
    return {status, answer};
}

// The names are random, so tests that share one server do not meet each other's data.
CouchAccount CouchServer::freshAccount()
{
    CouchAccount account;
    account.url = url();
    account.user = QStringLiteral("u") + randomSecret().left(12);
    account.password = randomSecret();
    // This is the naming scheme of CouchDB's per-user databases, the user name in hex: u1a becomes
    // userdb-753161.
    account.database = QStringLiteral("userdb-") + QString::fromLatin1(account.user.toUtf8().toHex());
    const QJsonObject user{{QStringLiteral("name"), account.user},
                           {QStringLiteral("password"), account.password},
                           {QStringLiteral("roles"), QJsonArray()},
                           {QStringLiteral("type"), QStringLiteral("user")}};
    // Naming a member closes the database to other ordinary users; the empty admin lists leave its
    // administration to the server's admins.
    const QJsonObject security{
        {QStringLiteral("admins"), QJsonObject{{QStringLiteral("names"), QJsonArray()}, {QStringLiteral("roles"), QJsonArray()}}},
        {QStringLiteral("members"),
         QJsonObject{{QStringLiteral("names"), QJsonArray{account.user}}, {QStringLiteral("roles"), QJsonArray()}}}};
    // The order counts: _security can only be set on a database that exists.
    const std::pair<QByteArray, std::pair<QString, QByteArray>> steps[] = {
        {"PUT", {QStringLiteral("_users/org.couchdb.user:") + account.user, QJsonDocument(user).toJson(QJsonDocument::Compact)}},
        {"PUT", {account.database, {}}},
        {"PUT", {account.database + QStringLiteral("/_security"), QJsonDocument(security).toJson(QJsonDocument::Compact)}},
    };
    for (const auto& [method, target] : steps) {
        const auto [status, body] = adminRequest(method, target.first, target.second);
        // A CouchDB that makes per-user databases itself has made this one already.
        if (status == 412 && target.first == account.database)
            continue;
        // Any 2xx counts as success, since CouchDB answers 201 to a new document or database and
        // 200 to _security.
        if (status < 200 || status >= 300)
            throw std::runtime_error(text(QStringLiteral("the test server refused %1 %2: %3 %4")
                                              .arg(QString::fromLatin1(method), target.first)
                                              .arg(status)
                                              .arg(QString::fromUtf8(body))));
    }
    return account;
}

} // namespace TestSupport
