#pragma once

#include "HalvornUpdater/PackageVerifier.h"

#include <HalvornTelemetry/AnalyticsCodes.h>

#include <QString>

#include <optional>

namespace Halvorn {

// Where the updater stands. Equal when case and payload are equal.
class UpdatePhase {
public:
    enum class Kind { downloading, staged, blocked, gaveUp, idle, installing };

    UpdatePhase() : m_kind(Kind::idle) {}

    static UpdatePhase downloading(QString version) { return UpdatePhase(Kind::downloading, std::move(version)); }
    static UpdatePhase staged(StagedUpdate update)
    {
        UpdatePhase phase(Kind::staged, update.version);
        phase.m_staged = std::move(update);
        return phase;
    }
    static UpdatePhase blocked(UpdateBlockReason reason)
    {
        UpdatePhase phase(Kind::blocked);
        phase.m_reason = reason;
        return phase;
    }
    static UpdatePhase gaveUp(QString version) { return UpdatePhase(Kind::gaveUp, std::move(version)); }
    static UpdatePhase idle() { return UpdatePhase(Kind::idle); }
    static UpdatePhase installing() { return UpdatePhase(Kind::installing); }

    Kind kind() const { return m_kind; }
    // The version of downloading, staged and gaveUp; empty otherwise.
    const QString& version() const { return m_version; }
    const std::optional<StagedUpdate>& stagedUpdate() const { return m_staged; }
    const std::optional<UpdateBlockReason>& blockReason() const { return m_reason; }

    friend bool operator==(const UpdatePhase&, const UpdatePhase&) = default;

private:
    explicit UpdatePhase(Kind kind, QString version = {}) : m_kind(kind), m_version(std::move(version)) {}

    Kind m_kind;
    QString m_version;
    std::optional<StagedUpdate> m_staged;
    std::optional<UpdateBlockReason> m_reason;
};

// What the application does after the launch arguments were handled.
enum class LaunchAction { normal, reopenWindow, rolledBack };

// A version text that may become a folder name or a persistent key: AppVersion parses it and it holds
// nothing but digits and dots (so no blank that the parser would trim).
bool isPlainVersion(const QString& version);

} // namespace Halvorn
