#pragma once

#include "HalvornMacUI/model/AppTypes.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace Halvorn {

// What the sidebar shows for a place: "Now", "Review", …, and the symbol beside it.
QString title(SidebarItem item);
QString symbol(SidebarItem item);

// The place a raw value names, matched exactly; none for anything else ("Settings", "").
std::optional<SidebarItem> sidebarItem(QStringView raw);

} // namespace Halvorn
