#pragma once

#include <HalvornTelemetry/AnalyticsSink.h>

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;
class QObject;

namespace Halvorn {

// Our own client of the analytics service: each event and each identify is one JSON POST to
// <endpoint>/capture/, sent from the sink's own thread without waiting for or looking at the answer.
// Events are counted under an anonymous id until identify names the user. Callable from any thread;
// when too many posts are still unanswered, further events are dropped rather than queued.
class HttpAnalyticsSink final : public AnalyticsSink {
public:
    static constexpr int maxInFlight = 4;
    // A post that gets no answer in this time gives its place up.
    static constexpr int timeoutMs = 30'000;

    HttpAnalyticsSink(QUrl endpoint, QString projectKey);
    ~HttpAnalyticsSink() override;

    void track(const AnalyticsEvent& event) override;
    void identify(const QString& distinctId) override;

    QUrl captureURL() const;
    QString distinctId() const;

private:
    void post(QJsonObject body);

    QUrl m_endpoint;
    QString m_projectKey;
    mutable std::mutex m_lock;
    QString m_distinctId;
    std::atomic<int> m_inFlight{0};
    std::unique_ptr<QThread> m_thread;
    QObject* m_worker = nullptr; // lives in m_thread
};

// The endpoint rule: https, or http to a loopback address (a test's own server). None otherwise.
bool isAcceptableAnalyticsEndpoint(const QUrl& url);

} // namespace Halvorn
