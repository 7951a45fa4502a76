/*
 * Wraps the context's background save so that a store error comes back as false instead of as an
 * exception.
 */
#include "OwnSave.h"

#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

namespace Halvorn {

QCoro::Task<bool> savedOwnChanges(Platform::Store::Context& context, Platform::Store::OwnChanges own)
{
    try {
        co_await context.saveInBackground(std::move(own));
    } catch (const Platform::Store::StoreError&) {
        co_return false;
    }
    co_return true;
}

} // namespace Halvorn
