#pragma once

#include <QCoroTask>

namespace Platform::Store {
class Context;
class OwnChanges;
}

namespace Halvorn {

// Saves, through the store's writer, what the engine changed since `own` began, together with anything
// else the context holds unsaved. False when the save failed: the context has then given up the
// engine's changes and nothing else, so a user's edit made meanwhile stays for a later save.
QCoro::Task<bool> savedOwnChanges(Platform::Store::Context& context, Platform::Store::OwnChanges own);

} // namespace Halvorn
