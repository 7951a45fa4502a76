#include "HalvornJobs/JobError.h"

namespace Halvorn {

const char* JobError::what() const noexcept
{
    // The raw names are string literals, so the view ends in a terminating zero.
    return Platform::rawName(m_code).data();
}

} // namespace Halvorn
