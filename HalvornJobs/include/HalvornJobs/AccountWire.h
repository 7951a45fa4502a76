#pragma once

#include "HalvornJobs/WireCoding.h"

#include <PlatformFoundation/RawEnum.h>

#include <QString>
#include <optional>
#include <tuple>

// The error body any endpoint may send with a failed response, and the answer of GET "v1/me".
namespace Halvorn {

enum class ErrorCode { unauthorized, refused, badOutput, badRequest, timeout, updateRequired, rateLimited };

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::ErrorCode> {
    using E = Halvorn::ErrorCode;
    static constexpr std::array cases{E::unauthorized, E::refused,        E::badOutput,  E::badRequest,
                                      E::timeout,      E::updateRequired, E::rateLimited};
    static constexpr std::array<std::string_view, 7> names{"unauthorized", "refused",         "bad_output", "bad_request",
                                                           "timeout",      "update_required", "rate_limited"};
};

namespace Halvorn {

struct ErrorResponse {
    ErrorCode code = ErrorCode::unauthorized;
    // The backend's own words about the failure; carried, never interpreted.
    std::optional<QString> reason;

    friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
    static constexpr auto wireFields()
    {
        using T = ErrorResponse;
        return std::tuple{WireField{"code", &T::code}, WireField{"reason", &T::reason}};
    }
};

struct MeResponse {
    // The distinct id of the user's analytics events; an empty text is taken as it is.
    QString analyticsID;

    friend bool operator==(const MeResponse&, const MeResponse&) = default;
    static constexpr auto wireFields()
    {
        using T = MeResponse;
        return std::tuple{WireField{"analyticsID", &T::analyticsID}};
    }
};

} // namespace Halvorn
