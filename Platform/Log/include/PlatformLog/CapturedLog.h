#pragma once

#include "PlatformLog/Logger.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace Platform {

// Collects, for as long as it lives, every line any logger of the process writes, in place of stderr.
// Meant for tests; on destruction the previously installed capture (or stderr) takes over again.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<LogEntry> entries() const;
    QStringList messages() const;

private:
    struct Lines;
    std::shared_ptr<Lines> m_lines;
    LogCaptureHook m_previous;
};

} // namespace Platform
