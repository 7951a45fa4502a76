/*
 * Maps each failure kind to a fixed text, without the code.
 */
#include "HalvornLocalStore/DBError.h"

namespace Halvorn {

const char* DBError::what() const noexcept
{
    return m_kind == Kind::cannotOpen ? "database cannot be opened" : "database statement failed";
}

} // namespace Halvorn
