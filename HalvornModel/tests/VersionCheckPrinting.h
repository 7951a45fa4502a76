/*
 * Lets GoogleTest show versions and verdicts readably in failure messages; the overloads share a
 * namespace with their types because the framework finds PrintTo by argument-dependent lookup.
 */
#pragma once

#include "HalvornModel/AppVersion.h"
#include "HalvornModel/VersionCheck.h"

#include <ostream>

namespace Halvorn {

inline void PrintTo(const AppVersion& version, std::ostream* out)
{
    *out << version.major << '.' << version.minor << '.' << version.patch;
}

inline void PrintTo(const VersionVerdict& verdict, std::ostream* out)
{
    switch (verdict.kind()) {
    case VersionVerdict::Kind::updateAvailable:
        *out << "updateAvailable";
        break;
    case VersionVerdict::Kind::updateRequired:
        *out << "updateRequired";
        break;
    case VersionVerdict::Kind::current:
        *out << "current";
        break;
    }
    // A verdict without a URL prints its kind alone, with no brackets.
    if (verdict.url())
        *out << '(' << verdict.url()->toString().toStdString() << ')';
}

} // namespace Halvorn
