/*
 * Turns events into JSON posts and sends them from a thread of the sink's own. The calling thread
 * builds the body, with the id and time of that moment, and takes one of the maxInFlight places;
 * the worker thread owns the network session and gives the place back when the reply finishes. The
 * mutex guards the distinct id and the atomic counter limits the posts, so callers need no lock of
 * their own. The destructor waits for the thread, because queued work still refers to the counter.
 */
#include "HalvornShell/HttpAnalyticsSink.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUuid>

namespace Halvorn {

namespace {

QJsonObject analyticsProperties(const AnalyticsEvent& event)
{
    QJsonObject properties;
    for (const auto& [key, value] : event.properties())
        properties.insert(key, value.toJson());
    return properties;
}

QString analyticsTimestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace

bool isAcceptableAnalyticsEndpoint(const QUrl& url)
{
    // A URL with a user name or password is refused whatever its scheme, and so is one without a
    // host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress address(url.host());
    return url.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

HttpAnalyticsSink::HttpAnalyticsSink(QUrl endpoint, QString projectKey)
    : m_endpoint(std::move(endpoint))
    , m_projectKey(std::move(projectKey))
    , m_distinctId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("analytics"));
    m_worker = new QObject;
    // Moved before the thread starts, so calls queued to the worker run in that thread.
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

HttpAnalyticsSink::~HttpAnalyticsSink()
{
    // Deleted in its own thread as that thread ends, with the session and its unanswered posts.
    m_worker->deleteLater();
    m_thread->quit();
    m_thread->wait();
}

QUrl HttpAnalyticsSink::captureURL() const
{
    QUrl url = m_endpoint;
    QString path = url.path();
    // Trailing slashes go first so that none is doubled: "/" and "" both give "/capture/", and
    // "/in//" gives "/in/capture/".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/capture/"));
    return url;
}

QString HttpAnalyticsSink::distinctId() const
{
    std::lock_guard guard(m_lock);
    return m_distinctId;
}

void HttpAnalyticsSink::track(const AnalyticsEvent& event)
{
    QJsonObject body;
    body.insert(QStringLiteral("api_key"), m_projectKey);
    body.insert(QStringLiteral("event"), event.name());
    body.insert(QStringLiteral("distinct_id"), distinctId());
    body.insert(QStringLiteral("properties"), analyticsProperties(event));
    body.insert(QStringLiteral("timestamp"), analyticsTimestamp());
    post(std::move(body));
}

void HttpAnalyticsSink::identify(const QString& distinctId)
{
    QString previous;
    {
        // Reading the old id and setting the new one under one lock keeps two identify calls from
        // reporting the same previous id; the lock is released before posting.
        std::lock_guard guard(m_lock);
        previous = m_distinctId;
        m_distinctId = distinctId;
    }
    QJsonObject properties;
    properties.insert(QStringLiteral("$anon_distinct_id"), previous);
    QJsonObject body;
    body.insert(QStringLiteral("api_key"), m_projectKey);
    body.insert(QStringLiteral("event"), QStringLiteral("$identify"));
    body.insert(QStringLiteral("distinct_id"), distinctId);
    body.insert(QStringLiteral("properties"), properties);
    body.insert(QStringLiteral("timestamp"), analyticsTimestamp());
    post(std::move(body));
}

void HttpAnalyticsSink::post(QJsonObject body)
{
    // Take a place first; with every place taken the event is dropped.
    int taken = m_inFlight.load();
    // A failed exchange loads the current count into taken, so the limit is tested again before
    // each try and the count cannot pass maxInFlight.
    do {
        if (taken >= maxInFlight)
            return;
    } while (!m_inFlight.compare_exchange_weak(taken, taken + 1));

    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QUrl url = captureURL();
    std::atomic<int>* inFlight = &m_inFlight;
    QObject* worker = m_worker;
    const bool queued = QMetaObject::invokeMethod(
        worker,
        [worker, url, bytes, inFlight] {
            // The session is made by the first post, here in the worker's thread, because a
            // network manager has to be used in the thread it lives in; later posts find it as the
            // worker's child.
            auto* session = worker->findChild<QNetworkAccessManager*>();
            if (!session)
                session = new QNetworkAccessManager(worker);
            QNetworkRequest request(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            // A redirect is not followed, so the body goes to no address but the one the sink was
            // given.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            // A stalled post is aborted after this time, which also emits finished and so frees
            // its place.
            request.setTransferTimeout(timeoutMs);
            QNetworkReply* reply = session->post(request, bytes);
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, inFlight] {
                inFlight->fetch_sub(1);
                reply->deleteLater();
            });
        },
        Qt::QueuedConnection);
    // The call was not queued, so no reply will ever give the place back; it is returned here.
    if (!queued)
        m_inFlight.fetch_sub(1);
}

} // namespace Halvorn
