#pragma once

#include <QtGlobal>

namespace Halvorn {

// How much of the last 14 days' mail (skipped mailboxes left out) Mail has downloaded a message file
// for, full or partial.
struct MailDownloadProgress {
    int recent = 0;
    int withBody = 0;

    // Whether Mail is done with recent mail for our purposes: nothing recent, or at least four fifths
    // of it with a body.
    bool isMostlyDownloaded() const
    {
        return recent == 0 || static_cast<qint64>(withBody) * 5 >= static_cast<qint64>(recent) * 4;
    }

    friend bool operator==(const MailDownloadProgress&, const MailDownloadProgress&) = default;
};

} // namespace Halvorn
