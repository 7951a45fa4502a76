#include "HalvornMacUI/model/AppModel.h"

#include "HalvornMacUI/model/StatusTexts.h"

#include <HalvornEngine/Clock.h>
#include <HalvornEngine/PendingProcessor.h>
#include <HalvornEngine/PlanRunner.h>
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngine/SettingsStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornSystem/CalendarSource.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>

#include <QCoro/QCoroTask>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace Halvorn {

namespace {

const QString ownPendingDefaultsKey = QStringLiteral("ownPendingIDs");
// How long a request made here is remembered as this Mac's own.
constexpr double ownPendingKeptSeconds = 2592000;
constexpr double recentConversationSeconds = 1209600;
constexpr qint64 recentConversationLimit = 60;

// The whole minutes left until `until`, rounded up and never less than 1.
qint64 requestMinutesLeft(Platform::Date until, Platform::Date now)
{
    const double minutes = std::ceil(until.secondsSince(now) / 60.0);
    return std::max<qint64>(1, static_cast<qint64>(minutes));
}

// The stored keys are the hyphenated form only; braces or other spellings QUuid would accept are not ids.
bool isHyphenatedUuid(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return form.match(text).hasMatch();
}

} // namespace

std::optional<Platform::Date> AppModel::runAvailableAt() const
{
    if (!m_lastRunStartedAt)
        return std::nullopt;
    const Platform::Date now = m_clock->now();
    // A start later than now means the clock was set back: the run is not held up by it.
    if (*m_lastRunStartedAt > now)
        return std::nullopt;
    const Platform::Date until = m_lastRunStartedAt->addingSeconds(runCooldown);
    if (until > now)
        return until;
    return std::nullopt;
}

std::optional<Platform::Date> AppModel::replanAvailableAt() const
{
    const std::optional<Platform::PlistValue> stored = m_defaults.value(QString::fromLatin1(PlanRunner::lastPlanCallKey));
    if (!stored || !stored->isNumber())
        return std::nullopt;
    const Platform::Date last = Platform::Date::fromSecondsSince1970(stored->toDouble().value_or(0));
    const Platform::Date until = last.addingSeconds(PendingProcessor::replanCooldown);
    const Platform::Date now = m_clock->now();
    if (last <= now && until > now)
        return until;
    return std::nullopt;
}

QString AppModel::runNowHint() const
{
    const std::optional<Platform::Date> until = runAvailableAt();
    if (!until)
        return QStringLiteral("Look for new messages now");
    return QStringLiteral("You can run again in %1 min.").arg(requestMinutesLeft(*until, m_clock->now()));
}

QString AppModel::replanHint() const
{
    const std::optional<Platform::Date> until = replanAvailableAt();
    if (!until)
        return QStringLiteral("Plan the rest of today again");
    return QStringLiteral("You can replan again in %1 min.").arg(requestMinutesLeft(*until, m_clock->now()));
}

QString AppModel::replanButtonTitle() const
{
    const QString label = QStringLiteral("Replan");
    if (const std::optional<Platform::Date> until = replanAvailableAt())
        return countdownLabel(label, until, m_clock->now());
    if (m_replanWaiting)
        return QStringLiteral("Replanning\u2026");
    return label;
}

void AppModel::runEngineNow()
{
    if (!m_scheduler || runAvailableAt())
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_scheduler)
                m_scheduler->runNow();
        },
        Qt::QueuedConnection);
}

void AppModel::replanNow()
{
    refreshReplanWaiting();
    if (m_replanWaiting || replanAvailableAt())
        return;
    Platform::Store::Context& context = m_container->mainContext();
    const Platform::Date now = m_clock->now();
    if (StoreFormat::isCompatible(context)) {
        const std::shared_ptr<PendingAction> action = PendingAction::make(PendingKind::replan, std::nullopt, now);
        context.insert(action);
        // Remembering it also saves it.
        rememberOwnPendingAction(*action);
    } else {
        TaskActions::save(context);
    }
    refreshReplanWaiting();
    // Also without a new request: the scheduler's debounce turns repeated asks into one run.
    schedulePendingRun();
}

void AppModel::rememberOwnPendingAction(const PendingAction& action)
{
    recordOwnPending(action.id(), action.createdAt());
    // Saved as a task edit is: the context holds the request meanwhile, so the screens and the engine's
    // run see it at once, and a failed save is reported and keeps it for a later save.
    TaskActions::save(m_container->mainContext());
}

QHash<QUuid, Platform::Date> AppModel::loadOwnPending(const Platform::UserDefaults& defaults, Platform::Date now)
{
    const std::optional<Platform::PlistValue::Dictionary> stored = defaults.dictionary(ownPendingDefaultsKey);
    if (!stored)
        return {};
    // One value of another kind means the map was not written by us: none of it is trusted.
    if (std::any_of(stored->cbegin(), stored->cend(), [](const Platform::PlistValue& value) { return !value.isNumber(); }))
        return {};
    const Platform::Date cutOff = now.addingSeconds(-ownPendingKeptSeconds);
    QHash<QUuid, Platform::Date> own;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        if (!isHyphenatedUuid(it.key()))
            continue;
        const Platform::Date createdAt = Platform::Date::fromSecondsSince1970(it.value().toDouble().value_or(0));
        if (createdAt < cutOff)
            continue;
        own.insert(QUuid::fromString(it.key()), createdAt);
    }
    return own;
}

void AppModel::recordOwnPending(const QUuid& id, Platform::Date createdAt)
{
    m_ownPending.insert(id, createdAt);
    const Platform::Date cutOff = m_clock->now().addingSeconds(-ownPendingKeptSeconds);
    m_ownPending.removeIf(
        [cutOff](QHash<QUuid, Platform::Date>::iterator entry) { return entry.value() < cutOff; });
    Platform::PlistValue::Dictionary stored;
    for (auto it = m_ownPending.cbegin(); it != m_ownPending.cend(); ++it)
        stored.insert(it.key().toString(QUuid::WithoutBraces).toUpper(), it.value().secondsSince1970());
    m_defaults.set(ownPendingDefaultsKey, stored);
}

void AppModel::checkNewPendingActions()
{
    refreshReplanWaiting();
    const QSet<QUuid> current = pendingActionIDs();
    const bool somethingNew =
        std::any_of(current.cbegin(), current.cend(), [this](const QUuid& id) { return !m_knownPending.contains(id); });
    if (somethingNew) {
        // A run in progress has already read the requests it handles; this one gets a run of its own after it.
        if (m_isRunning)
            m_arrivedInRun = true;
        else
            schedulePendingRun();
    }
    m_knownPending = current;
}

void AppModel::scheduleRequestsArrivedInRun()
{
    if (!m_arrivedInRun)
        return;
    m_arrivedInRun = false;
    schedulePendingRun();
}

void AppModel::reportPhoneRequestsHandled(const QHash<QUuid, RequestOutcome>& outcomes)
{
    std::optional<Platform::Store::Predicate> fromPhone;
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it) {
        if (m_ownPending.contains(it.key()))
            continue;
        const Platform::Store::Predicate one = PendingAction::Key::id == it.key();
        fromPhone = fromPhone ? (*fromPhone || one) : one;
    }
    if (!fromPhone)
        return;
    std::vector<std::shared_ptr<PendingAction>> handled;
    try {
        handled = m_container->mainContext().fetch<PendingAction>(Platform::Store::FetchRequest{
            *fromPhone, {Platform::Store::SortDescriptor(PendingAction::Key::createdAt)}, std::nullopt});
    } catch (const std::exception&) {
        return;
    }
    const Platform::Date now = m_clock->now();
    for (const std::shared_ptr<PendingAction>& action : handled) {
        // std::llround rounds halves away from zero; a request from the future has waited no time.
        const qint64 waited = std::max<qint64>(0, std::llround(now.secondsSince(action->createdAt())));
        m_analytics->track(AnalyticsEvent::PhoneRequestHandled{waited});
    }
}

void AppModel::updateSettings(const EngineSettings& settings)
{
    m_settingsStore->save(settings);
    setSettings(m_settingsStore->load());
    refreshConnections();
}

std::vector<ConversationLabel> AppModel::recentConversations() const
{
    if (!m_localStore)
        return {};
    try {
        return m_localStore->conversationLabels(m_clock->now().addingSeconds(-recentConversationSeconds),
                                                recentConversationLimit);
    } catch (const std::exception&) {
        return {};
    }
}

QList<CalendarInfo> AppModel::calendars() const
{
    return m_calendarSource ? m_calendarSource->calendars() : QList<CalendarInfo>{};
}

} // namespace Halvorn
