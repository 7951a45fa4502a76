/*
 * Shows how many recent emails already have their text, as a sentence and as a bar. Both come from
 * the same progress value, the bar by way of fraction().
 */
#include "HalvornMacUI/gate/MailDownloadNotice.h"

#include <PlatformView/Colors.h>
#include <PlatformView/TextView.h>

#include <QCoreApplication>
#include <HalvornUI/components/ProgressBar.h>

#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Halvorn {

using namespace Platform::View;

namespace {
// The bar counts in steps this fine, so that counts past what an int bar holds keep their ratio.
constexpr int mailNoticeBarSteps = 10000;
} // namespace

QString MailDownloadNotice::text(const MailDownloadProgress& progress)
{
    return QCoreApplication::translate("MailDownloadNotice", "Mail is still downloading: %1 of %2 recent emails")
        .arg(progress.withBody)
        .arg(progress.recent);
}

MailDownloadNotice::MailDownloadNotice(const MailDownloadProgress& progress, QWidget* parent)
    : QWidget(parent)
    , m_progress(progress)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* label = new TextView(text(progress), TextStyle::subheadline, this);
    label->setColor(systemColor(SystemColor::secondaryLabel));
    label->setLineLimit(std::nullopt);
    column->addWidget(label);
    m_bar = new UI::ProgressBar(this);
    m_bar->setRange(0, mailNoticeBarSteps);
    // Adding 0.5 before the cast rounds to the nearest step: 2 of 3 gives 6666.67, which becomes
    // 6667, not 6666.
    m_bar->setValue(static_cast<int>(fraction() * mailNoticeBarSteps + 0.5));
    m_bar->setAccessibleName(text(progress));
    column->addWidget(m_bar);
}

double MailDownloadNotice::fraction() const
{
    // Nothing to count gives an empty bar and avoids a division by zero.
    if (m_progress.recent <= 0)
        return 0;
    // The division is done in double, as integers would give 0 until the end. The clamp keeps the
    // bar in range if the counts disagree: 120 of 100 gives 1.
    return std::clamp(static_cast<double>(m_progress.withBody) / static_cast<double>(m_progress.recent), 0.0, 1.0);
}

} // namespace Halvorn
