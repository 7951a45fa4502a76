#include "HalvornMacUI/model/AppModel.h"

#include "HalvornMacUI/setup/OnboardingFlow.h"
#include "HalvornMacUI/setup/OnboardingProbe.h"

#include <HalvornTelemetry/Log.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <iterator>
#include <utility>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Halvorn {

namespace {

const QString setupFinishedKey = QStringLiteral("onboardingFinished");
const QString setupPrivacyKey = QStringLiteral("onboardingPrivacyAcknowledged");
const QString setupReportedKey = QStringLiteral("onboardingReported");

// While setup waits on the Mail step the page shows the download live; afterwards a slow watch is
// enough for the notice.
constexpr double mailPollOnMailStep = 5;
constexpr double mailPollAfterSetup = 120;

// The position of a step in the order the user walks them.
std::ptrdiff_t setupPosition(OnboardingStep step)
{
    return std::find(allOnboardingSteps.begin(), allOnboardingSteps.end(), step) - allOnboardingSteps.begin();
}

// Reading the Mail data walks every message file of the last two weeks. It gets threads of its own at
// a lower scheduling priority, so that it neither competes with the window for a core nor waits
// behind other background work in the shared pool.
QThreadPool& mailReadingPool()
{
    static QThreadPool pool;
    return pool;
}

void lowerThisThreadsPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // Linux keeps a nice value per thread; raising it needs no privilege. A failure only leaves the
    // thread at the normal priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

// Built outside any coroutine: the job holds its own copy of the probe, so the reading finishes safely
// even when the model is gone.
QFuture<std::optional<MailDownloadProgress>> readMailDownloadElsewhere(std::shared_ptr<const OnboardingProbe> probe)
{
    return QtConcurrent::run(&mailReadingPool(), [probe = std::move(probe)]() -> std::optional<MailDownloadProgress> {
        lowerThisThreadsPriority();
        try {
            return probe->mailDownload();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

// Every awaited value in this file is a named local made before its co_await: GCC 12 may destroy a
// temporary of a co_await expression twice, which freed the poll's stop switch under a sleeping poll.

// Asks for one permission and forgets the answer: the step rule reads the decision afterwards, and a
// request the system could not make counts like a refusal.
QCoro::Task<> askForContacts(std::shared_ptr<const OnboardingProbe> probe)
{
    try {
        QCoro::Task<bool> request = probe->permissions().requestContactsAccess();
        (void)co_await request;
    } catch (const PermissionRequestError&) {
    }
}

QCoro::Task<> askForCalendar(std::shared_ptr<const OnboardingProbe> probe)
{
    try {
        QCoro::Task<bool> request = probe->permissions().requestCalendarAccess();
        (void)co_await request;
    } catch (const PermissionRequestError&) {
    }
}

} // namespace

void AppModel::refreshOnboardingStep()
{
    if (m_isDemo || m_defaults.boolValue(setupFinishedKey).value_or(false))
        return;
    const std::optional<OnboardingStep> current = m_onboardingStep;
    const std::optional<OnboardingStep> next = OnboardingFlow{m_acknowledgedPrivacy}.firstUnsatisfiedStep(*m_probe);

    if (current) {
        const std::ptrdiff_t from = setupPosition(*current);
        const std::ptrdiff_t to = next ? setupPosition(*next) : std::ssize(allOnboardingSteps);
        if (to > from) {
            for (std::ptrdiff_t position = from; position < to; ++position)
                reportOnboardingStep(stepNumber(allOnboardingSteps[static_cast<std::size_t>(position)]), true);
        } else {
            reportOnboardingStep(stepNumber(*current), false);
        }
    }

    setOnboardingStep(next);
    setOnboardingMailHealth(next == OnboardingStep::mail ? std::optional<ReaderHealth>(m_probe->mailHealth())
                                                        : std::nullopt);
    if (!next)
        finishOnboarding();
}

void AppModel::reportOnboardingStep(int number, bool passed)
{
    Platform::PlistValue::Dictionary reported;
    if (const std::optional<Platform::PlistValue::Dictionary> stored = m_defaults.dictionary(setupReportedKey)) {
        if (std::all_of(stored->cbegin(), stored->cend(), [](const Platform::PlistValue& value) { return value.isInteger(); }))
            reported = *stored;
    }
    const QString key = QString::number(number);
    const qint64 outcome = passed ? 1 : 0;
    const auto known = reported.constFind(key);
    if (known != reported.cend() && known->toInteger() == outcome)
        return;
    reported.insert(key, Platform::PlistValue(outcome));
    m_defaults.set(setupReportedKey, Platform::PlistValue(reported));
    m_analytics->track(AnalyticsEvent::OnboardingStep{number, passed});
    Log::write(LogCode::onboardingStep, {{QStringLiteral("passed"), outcome}, {QStringLiteral("step"), number}});
}

void AppModel::acknowledgePrivacy()
{
    setAcknowledgedPrivacy(true);
    m_defaults.set(setupPrivacyKey, Platform::PlistValue(true));
    refreshOnboardingStep();
}

QCoro::Task<> AppModel::requestContactsAndCalendar()
{
    if (m_isDemo)
        co_return;
    const QPointer<AppModel> model(this);
    // A folder that cannot be made is answered like a refusal by the requests below.
    (void)m_probe->permissions().makeSourceFolders();
    QCoro::Task<> contacts = askForContacts(m_probe);
    co_await contacts;
    QCoro::Task<> calendar = askForCalendar(m_probe);
    co_await calendar;
    if (model)
        model->refreshOnboardingStep();
}

// One poll's stop switch and its sleep. Touched on the main thread only.
struct AppModel::MailPollSwitch {
    explicit MailPollSwitch(std::shared_ptr<Platform::Scheduler> waits) : scheduler(std::move(waits)) {}

    struct Sleep {
        std::shared_ptr<MailPollSwitch> pollSwitch;
        double seconds;

        bool await_ready() const noexcept { return pollSwitch->stopped; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            pollSwitch->sleeper = waiter;
            pollSwitch->token = pollSwitch->scheduler->schedule(seconds, [weak = std::weak_ptr(pollSwitch)] {
                if (const std::shared_ptr<MailPollSwitch> due = weak.lock()) {
                    due->token = 0;
                    due->wake();
                }
            });
        }
        void await_resume() const noexcept {}
    };

    void wake()
    {
        if (const std::coroutine_handle<> waiter = std::exchange(sleeper, {}))
            waiter.resume();
    }

    void stop()
    {
        if (stopped)
            return;
        stopped = true;
        scheduler->cancel(std::exchange(token, 0));
        wake();
    }

    std::shared_ptr<Platform::Scheduler> scheduler;
    bool stopped = false;
    Platform::Scheduler::Token token = 0;
    std::coroutine_handle<> sleeper;
};

AppModel::MailPollTask::MailPollTask(std::shared_ptr<MailPollSwitch> pollSwitch, QCoro::Task<> task)
    : m_switch(std::move(pollSwitch)), m_task(std::move(task))
{
}

AppModel::MailPollTask::~MailPollTask()
{
    m_switch->stop();
}

void AppModel::startMailDownloadPoll()
{
    m_mailDownloadTask.reset();
    ++m_mailDownloadLoopGeneration;
    m_mailDownloadLoopIsRunning = true;
    auto pollSwitch = std::make_shared<MailPollSwitch>(m_waits);
    QCoro::Task<> poll = mailDownloadPoll(QPointer<AppModel>(this), m_mailDownloadLoopGeneration, pollSwitch);
    m_mailDownloadTask.emplace(std::move(pollSwitch), std::move(poll));
}

QCoro::Task<> AppModel::mailDownloadPoll(QPointer<AppModel> model, int generation,
                                         std::shared_ptr<MailPollSwitch> pollSwitch)
{
    while (!pollSwitch->stopped && model) {
        // Before the Mail step nothing is to be shown, and once setup moved past it the poll of the
        // step after setup takes over.
        if (model->m_onboardingStep && *model->m_onboardingStep != OnboardingStep::mail)
            break;
        QCoro::Task<> reading = refreshMailDownload(model);
        co_await reading;
        if (pollSwitch->stopped || !model)
            break;
        const std::optional<double> wait = model->nextMailDownloadPoll();
        if (!wait)
            break;
        MailPollSwitch::Sleep sleep{pollSwitch, *wait};
        co_await sleep;
    }
    // A stopped poll was replaced or its model is being torn down: the flag belongs to someone else.
    if (pollSwitch->stopped)
        co_return;
    if (model && model->m_mailDownloadLoopGeneration == generation)
        model->m_mailDownloadLoopIsRunning = false;
}

QCoro::Task<> AppModel::refreshMailDownload(QPointer<AppModel> model)
{
    if (!model)
        co_return;
    if (!model->m_mailDownloadWalk)
        model->m_mailDownloadWalk = std::make_shared<const MailDownloadReading>(readMailDownloadElsewhere(model->m_probe));
    const std::shared_ptr<const MailDownloadReading> walk = model->m_mailDownloadWalk;
    const MailDownloadReading reading = *walk;
    const std::optional<MailDownloadProgress> value = co_await reading;
    if (!model)
        co_return;
    // Every caller of this reading clears it, but none may clear a newer one started meanwhile.
    if (model->m_mailDownloadWalk == walk)
        model->m_mailDownloadWalk.reset();
    model->setMailDownload(value);
}

std::optional<double> AppModel::nextMailDownloadPoll() const
{
    if (m_onboardingStep == OnboardingStep::mail)
        return mailPollOnMailStep;
    if (!m_onboardingStep && m_mailDownload && m_mailDownload->recent != 0
        && static_cast<qint64>(m_mailDownload->withBody) * 5 < static_cast<qint64>(m_mailDownload->recent) * 4)
        return mailPollAfterSetup;
    return std::nullopt;
}

} // namespace Halvorn
