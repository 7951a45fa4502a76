#pragma once

#include "Settled.h"

#include <PlatformCloud/CloudDatabase.h>
#include <PlatformFoundation/SerialThread.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>

namespace Platform::Cloud::detail {

// The thread a database file's work runs on, so that the syncs to the disk of its commits never hold
// the thread that asked.
using StoreWriter = Platform::SerialThread;

// The value of `work` (or what it threw), run on the writer; without one, inside the call. The
// caller awaits it on its own thread, and counts as work in flight until it is woken.
template <class T>
QCoro::Task<T> runOn(StoreWriter* writer, std::function<T()> work)
{
    if (!writer) {
        if constexpr (std::is_void_v<T>) {
            work();
            co_return;
        } else {
            co_return work();
        }
    }
    auto promise = std::make_shared<QPromise<std::shared_ptr<Settled<T>>>>();
    QFuture<std::shared_ptr<Settled<T>>> answered = promise->future();
    promise->start();
    CloudDatabase::noteWorkInFlight(1);
    writer->post([promise, work = std::move(work)] {
        auto settled = std::make_shared<Settled<T>>();
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                settled->value.emplace(work());
        } catch (...) {
            settled->failure = std::current_exception();
        }
        promise->addResult(settled);
        promise->finish();
        // The waiter's wake-up is posted by now: who waits for the work in flight and then turns
        // the event loop finds it woken.
        CloudDatabase::noteWorkInFlight(-1);
    });
    const std::shared_ptr<Settled<T>> settled = co_await answered;
    if constexpr (std::is_void_v<T>)
        settled->take();
    else
        co_return settled->take();
}

} // namespace Platform::Cloud::detail
