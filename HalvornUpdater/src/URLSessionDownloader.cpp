/*
 * Fetches one file over HTTP into a temporary file beside the destination and renames it into
 * place only once the whole body has arrived within the size limit. Each pass of the loop sends
 * one request, and a redirect within the same origin starts the next pass with a new URL. Signal
 * handlers write and count the body while the coroutine is suspended, and they share the failure
 * flag and byte count with the code after it. On failure the temporary file removes itself and the
 * destination is left alone.
 */
#include "HalvornUpdater/URLSessionDownloader.h"

#include <PlatformNetwork/ServiceRequest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include <QCoroNetworkReply>

#include <climits>
#include <cstdio>
#include <memory>

namespace Halvorn {

namespace {

// Stores nothing and hands nothing out, so no cookie of the download host is ever sent or kept.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Ports compare as written: QUrl::port() gives -1 when none is named, so a URL with an explicit
// 443 does not match the same host without a port.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host(QUrl::FullyEncoded) == b.host(QUrl::FullyEncoded)
        && a.port() == b.port();
}

// Deletion is deferred because the coroutine may be resumed from one of the reply's own signals,
// where deleting it directly would pull it from under its caller.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

QCoro::Task<bool> URLSessionDownloader::download(QUrl from, QString to)
{
    if (!Platform::Network::acceptsServiceURL(from) || !from.userInfo().isEmpty())
        co_return false;
    // Copied before the first suspension; from here on the coroutine uses only its own frame and
    // not the object.
    const Limits limits = m_limits;

    // A session of its own: nothing it learns (cookies, credentials, cached bodies) outlives it.
    QNetworkAccessManager session;
    session.setCookieJar(new NoCookies(&session));
    session.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    session.setAutoDeleteReplies(false);

    // Beside the destination, so that the final move is a rename on one volume.
    QTemporaryFile part(QFileInfo(to).absolutePath() + u'/' + QStringLiteral(".%1.partXXXXXX").arg(QFileInfo(to).fileName()));
    if (!part.open())
        co_return false;

    QUrl url = from;
    // With maxRedirects at 2, passes 0 and 1 may follow a redirect, and a redirect on pass 2
    // fails.
    for (int hop = 0;; ++hop) {
        QNetworkRequest request = Platform::Network::serviceRequest(url, limits.requestTimeout);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

        std::unique_ptr<QNetworkReply, ReplyDeleter> reply(session.get(request));
        // Bounded buffering: the body goes to disk as it arrives, whatever its size.
        reply->setReadBufferSize(qint64(1) << 20);
        qint64 received = 0;
        bool failed = false;
        auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
        auto abort = [&] {
            // The flag is set first because abort() emits finished() before it returns, and
            // whatever runs then must already see the failure.
            failed = true;
            reply->abort();
        };
        // An announced length over the limit stops the transfer early. A missing or too small
        // length is still caught by the running count below.
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (status() >= 200 && status() < 300 && length.isValid() && length.toLongLong() > limits.maxBytes)
                abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
            // Read before the status check, so that the body of a redirect or error is drained and
            // thrown away; left unread, it would fill the bounded buffer.
            const QByteArray chunk = reply->readAll();
            if (failed || status() < 200 || status() >= 300)
                return;
            received += chunk.size();
            if (received > limits.maxBytes || part.write(chunk) != chunk.size())
                abort();
        });
        // The deadline is made anew for each pass, so it bounds one request and not the whole
        // chain of redirects.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply.get(), abort);
        deadline.start(static_cast<int>(std::min<qint64>(limits.resourceTimeout.count(), INT_MAX)));

        co_await qCoro(reply.get()).waitForFinished();

        if (failed)
            co_return false;
        const int code = status();
        if (code >= 300 && code < 400) {
            const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            const QUrl next = url.resolved(location);
            if (hop >= limits.maxRedirects || location.isEmpty() || !sameOrigin(next, url) || !next.userInfo().isEmpty())
                co_return false;
            url = next;
            if (!part.resize(0) || !part.seek(0))
                co_return false;
            continue;
        }
        if (reply->error() != QNetworkReply::NoError || code < 200 || code >= 300)
            co_return false;
        // Anything still buffered (a body shorter than one read) is written here.
        const QByteArray rest = reply->readAll();
        received += rest.size();
        if (received > limits.maxBytes || part.write(rest) != rest.size() || !part.flush())
            co_return false;
        part.close();
        if (std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(to).constData()) != 0)
            co_return false;
        // Only after the rename has worked; until then any early return lets the temporary file
        // delete itself.
        part.setAutoRemove(false);
        co_return true;
    }
}

} // namespace Halvorn
