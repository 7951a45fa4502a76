/*
 * Derives a value's kind from the index of m_storage, so the case numbers must follow its
 * alternatives' order.
 */
#include "HalvornLocalStore/SQLValue.h"

namespace Halvorn {

SQLValue::Kind SQLValue::kind() const
{
    switch (m_storage.index()) {
    case 1:
        return Kind::integer;
    case 2:
        return Kind::real;
    case 3:
        return Kind::text;
    case 4:
        return Kind::blob;
    default:
        return Kind::null;
    }
}

} // namespace Halvorn
