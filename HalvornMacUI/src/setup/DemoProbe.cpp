/*
 * Answers both the contacts and the calendar access request with true, without awaiting anything.
 */
#include "HalvornMacUI/setup/DemoProbe.h"

#include <QCoro/QCoroTask>

namespace Halvorn {

QCoro::Task<bool> DemoProbe::Granted::requestContactsAccess() const
{
    co_return true;
}

QCoro::Task<bool> DemoProbe::Granted::requestCalendarAccess() const
{
    co_return true;
}

} // namespace Halvorn
