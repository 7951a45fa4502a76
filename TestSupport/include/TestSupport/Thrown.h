#pragma once

#include <optional>

namespace TestSupport {

// The error of type Error that `operation` throws; none when it throws nothing. Any other exception
// passes through.
template <class Error, class F>
std::optional<Error> thrownBy(F&& operation)
{
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace TestSupport
