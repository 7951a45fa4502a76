#pragma once

#include "PlatformDefaults/PlistValue.h"

#include <QString>
#include <QStringList>

namespace Platform::ArgumentDomain {

// The "-Key value" pairs of a command line, read the way macOS reads them into its argument domain.
// `arguments` is the whole command line with the program first (QCoreApplication::arguments()).
// An argument that starts with a single "-" names a key and takes the next argument as its value,
// whatever that looks like; "--options" and lone words are passed over.
PlistValue::Dictionary parse(const QStringList& arguments);

// One value: "YES"/"true" and "NO"/"false" are Bools, integer text an Integer, decimal text a Real,
// text starting with "<" a property-list element such as "<true/>" or "<array>...</array>" when it
// reads as one; anything else stays a String.
PlistValue parseValue(const QString& text);

} // namespace Platform::ArgumentDomain
