#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace Platform::Cloud::detail {

// What an awaited call came to: its value or the error it threw. Kept rather than passed on at once,
// so that the caller can first look at what changed while the call waited (a connection closed, an
// operation cancelled) and decide whether the answer still means anything.
template <class T>
struct Settled {
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;

    // The value, or the error thrown again.
    T take()
    {
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }
};

template <class T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> call)
{
    Settled<T> settled;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(call);
        else {
            T result = co_await std::move(call);
            settled.value.emplace(std::move(result));
        }
    } catch (...) {
        settled.failure = std::current_exception();
    }
    co_return settled;
}

} // namespace Platform::Cloud::detail
