#include "HalvornJobs/TokenStore.h"

namespace Halvorn {

TokenStoreError::TokenStoreError(qint32 status)
    : m_status(status)
    , m_what("token store refused with status " + QByteArray::number(status))
{
}

} // namespace Halvorn
