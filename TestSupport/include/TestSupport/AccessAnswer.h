#pragma once

#include <QThreadPool>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace TestSupport {

// Starts an access request and waits for its answer, which comes on a worker thread: whether access
// was granted, or none when no answer came within ten seconds. `start` hands the completion it is given
// (called with the grant and an optional error) to the request.
template <class Start>
std::optional<bool> accessAnswer(Start start)
{
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    start([promise](bool granted, const auto&) { promise->set_value(granted); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return std::nullopt;
    QThreadPool::globalInstance()->waitForDone();
    return answer.get();
}

} // namespace TestSupport
