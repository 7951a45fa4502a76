#pragma once

#include <HalvornModel/ModelEnums.h>
#include <PlatformView/Colors.h>

#include <QLocale>
#include <QString>

namespace Halvorn::UI {

// How the activity feed draws an entry of each kind.
struct ActivityKindLook {
    QString label;
    // A symbol name as Platform::View::Symbols knows it.
    QString symbol;
    Platform::View::DynamicColor color;
};

const ActivityKindLook& activityKindLook(ActivityKind kind);

// A detail line is worth showing when it says something the label does not: not empty, and not the
// label again in other letter case (compared the way the locale sorts text).
bool activityDetailShown(const QString& detail, ActivityKind kind, const QLocale& locale);

} // namespace Halvorn::UI
