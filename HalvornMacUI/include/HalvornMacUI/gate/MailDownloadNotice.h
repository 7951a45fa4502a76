#pragma once

#include <HalvornReaders/MailDownloadProgress.h>

#include <QWidget>

class QProgressBar;

namespace Halvorn {

// Tells that Mail is still fetching the bodies of recent mail: "Mail is still downloading: 79 of 100
// recent emails" over a bar at that fraction. Built only for progress that mailDownloadToShow gave;
// no buttons, no action.
class MailDownloadNotice final : public QWidget {
public:
    explicit MailDownloadNotice(const MailDownloadProgress& progress, QWidget* parent = nullptr);

    static QString text(const MailDownloadProgress& progress);
    // The bar's fill, 0…1.
    double fraction() const;

private:
    MailDownloadProgress m_progress;
    QProgressBar* m_bar = nullptr;
};

} // namespace Halvorn
