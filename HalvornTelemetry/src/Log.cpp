#include "HalvornTelemetry/Log.h"

#include <PlatformLog/Logger.h>

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Halvorn::Log {

namespace {

constexpr double problemWindowSeconds = 3600;

const Platform::Logger& logger()
{
    // Made once, and never destroyed: threads may still log while the process ends.
    static const Platform::Logger* const instance =
        new Platform::Logger(QStringLiteral("com.halvorn"), QStringLiteral("engine"));
    return *instance;
}

struct Forwarder {
    std::mutex lock;
    std::shared_ptr<AnalyticsSink> sink;
    std::function<Platform::Date()> now = Platform::Date::wallNow;
    // Problem key ("kind.code") -> when that problem was last forwarded.
    QHash<QString, Platform::Date> sent;
};

Forwarder& forwarder()
{
    static Forwarder* const instance = new Forwarder;
    return *instance;
}

// Keys sort as text: canonically composed, then by code point (not by UTF-16 unit).
bool keyPrecedes(const QString& a, const QString& b)
{
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

QString renderFields(const LogFields& fields)
{
    std::vector<std::pair<QString, qint64>> pairs(fields.begin(), fields.end());
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return keyPrecedes(a.first, b.first); });
    QStringList rendered;
    rendered.reserve(static_cast<qsizetype>(pairs.size()));
    for (const auto& [key, value] : pairs)
        rendered.append(key + QLatin1Char('=') + QString::number(value));
    return rendered.join(QLatin1Char(' '));
}

qint64 field(const LogFields& fields, const char* key)
{
    const auto it = fields.find(QString::fromLatin1(key));
    return it == fields.end() ? 0 : it->second;
}

std::optional<AnalyticsEvent::SyncProblem> syncProblem(LogCode code, const LogFields& fields)
{
    switch (code) {
    case LogCode::syncFailed:
        return AnalyticsEvent::SyncProblem{SyncProblemKind::failed, field(fields, "code")};
    case LogCode::syncReset:
        return AnalyticsEvent::SyncProblem{SyncProblemKind::reset, field(fields, "reason")};
    case LogCode::syncBlocked:
        return AnalyticsEvent::SyncProblem{SyncProblemKind::blocked, 0};
    default:
        return std::nullopt;
    }
}

void forward(const AnalyticsEvent::SyncProblem& problem)
{
    std::shared_ptr<AnalyticsSink> sink;
    {
        Forwarder& f = forwarder();
        const std::lock_guard guard(f.lock);
        if (!f.sink)
            return;
        const QString key = Platform::rawValue(problem.kind) + QLatin1Char('.') + QString::number(problem.code);
        const Platform::Date now = f.now();
        const auto last = f.sent.constFind(key);
        if (last != f.sent.cend()) {
            const double elapsed = now.secondsSince(*last);
            // A clock that went backwards (a corrected system time) would otherwise hold the problem
            // back until it caught up again, possibly for far longer than an hour.
            if (elapsed >= 0 && elapsed < problemWindowSeconds)
                return;
        }
        f.sent.insert(key, now);
        sink = f.sink;
    }
    // Outside the lock, so a sink that logs cannot deadlock.
    sink->track(problem);
}

} // namespace

void write(LogCode code, const LogFields& fields)
{
    const Platform::Logger& log = logger();
    if (log.isEnabled())
        log.log(Platform::rawValue(code) + QLatin1Char(' ') + renderFields(fields));
    if (const auto problem = syncProblem(code, fields))
        forward(*problem);
}

void install(std::shared_ptr<AnalyticsSink> sink, std::function<Platform::Date()> now)
{
    Forwarder& f = forwarder();
    const std::lock_guard guard(f.lock);
    f.sink = std::move(sink);
    f.now = now ? std::move(now) : Platform::Date::wallNow;
    f.sent.clear();
}

} // namespace Halvorn::Log
