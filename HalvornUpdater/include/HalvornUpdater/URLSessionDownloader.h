#pragma once

#include "HalvornUpdater/UpdateParts.h"

#include <chrono>

namespace Halvorn {

// Downloads an update archive into a temporary file beside the destination and moves it into place
// only when the whole body arrived with a 2xx status. No cookies, cache or credentials are used; at
// most `maxRedirects` redirects are followed, each only to the same scheme, host and port; a body
// above `maxBytes` stops the download. https only, or plain http to a loopback address.
class URLSessionDownloader final : public UpdateDownloading {
public:
    struct Limits {
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(60); // without any traffic
        std::chrono::milliseconds resourceTimeout = std::chrono::seconds(1800);
        qint64 maxBytes = qint64(1) << 30;
        int maxRedirects = 5;
    };

    URLSessionDownloader() = default;
    explicit URLSessionDownloader(Limits limits) : m_limits(limits) {}

    QCoro::Task<bool> download(QUrl from, QString to) override;

private:
    Limits m_limits;
};

} // namespace Halvorn
