#pragma once

#include "HalvornJobs/TokenStore.h"

#include <mutex>

namespace Halvorn {

// The token in memory only (demo mode); safe to use from any thread.
class MemoryTokenStore final : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<QString> token = std::nullopt);

    std::optional<QString> load() const override;
    void save(const QString& token) override;
    void remove() override;

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_token;
};

} // namespace Halvorn
