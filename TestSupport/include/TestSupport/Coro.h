#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace TestSupport {

namespace detail {

template <class T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& failure)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
}

inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr& failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}

} // namespace detail

// Runs a coroutine to its end in a nested event loop and gives its value or throws its exception.
// QCoro::waitFor (0.8) quits its loop only after a value arrives, so a task that throws after its first
// suspension leaves it waiting for ever; this one hands the exception on.
template <class T>
T waitFor(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::settle(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        QCoro::waitFor(detail::settle(std::move(task), result, failure));
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// The same under a name no other library declares, so that unqualified calls stay unambiguous (a
// QCoro::Task argument brings QCoro::waitFor into the lookup).
template <class T>
T awaited(QCoro::Task<T> task)
{
    return TestSupport::waitFor<T>(std::move(task));
}

} // namespace TestSupport
