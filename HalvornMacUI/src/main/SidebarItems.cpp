/*
 * Maps sidebar items to their display titles and symbol names, and turns raw text back into an
 * item when it matches one.
 */
#include "HalvornMacUI/main/SidebarItems.h"

namespace Halvorn {

QString title(SidebarItem item)
{
    switch (item) {
    case SidebarItem::now:
        return QStringLiteral("Now");
    case SidebarItem::review:
        return QStringLiteral("Review");
    case SidebarItem::tasks:
        return QStringLiteral("Tasks");
    case SidebarItem::activity:
        return QStringLiteral("Activity");
    case SidebarItem::settings:
        return QStringLiteral("Settings");
    }
    // Reached only by a value that is none of the enumerators above, which yields a null QString.
    // With no default case, compilers that check enum switches can warn when a new item lacks a
    // title.
    return {};
}

QString symbol(SidebarItem item)
{
    switch (item) {
    case SidebarItem::now:
        return QStringLiteral("sun.max");
    case SidebarItem::review:
        return QStringLiteral("tray");
    case SidebarItem::tasks:
        return QStringLiteral("checklist");
    case SidebarItem::activity:
        return QStringLiteral("clock");
    case SidebarItem::settings:
        return QStringLiteral("gearshape");
    }
    return {};
}

std::optional<SidebarItem> sidebarItem(QStringView raw)
{
    return Platform::fromRaw<SidebarItem>(raw);
}

} // namespace Halvorn
