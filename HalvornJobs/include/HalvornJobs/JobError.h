#pragma once

#include <PlatformFoundation/RawEnum.h>

#include <exception>

namespace Halvorn {

// The one failure of a backend job call. The cases carry the names of the run failure codes that the
// callers map them to.
class JobError : public std::exception {
public:
    enum class Code {
        unauthorized,   // no device token is stored, or the backend refused it
        refused,        // the backend's model refused the job for this input
        badOutput,      // the backend found its model's output unusable
        unavailable,    // the backend could not be reached or answered with something unusable
        rejected,       // the backend rejected the request, or the request could not be encoded
        timeout,        // the backend's job ran out of time
        updateRequired, // this application version is no longer served
    };

    explicit JobError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    // The case name only: no token, header or body ever reaches this text.
    const char* what() const noexcept override;

    friend bool operator==(const JobError& a, const JobError& b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::JobError::Code> {
    using E = Halvorn::JobError::Code;
    static constexpr std::array cases{E::unauthorized, E::refused, E::badOutput,     E::unavailable,
                                      E::rejected,     E::timeout, E::updateRequired};
    static constexpr std::array<std::string_view, 7> names{"unauthorized", "refused", "badOutput",     "unavailable",
                                                           "rejected",     "timeout", "updateRequired"};
};
