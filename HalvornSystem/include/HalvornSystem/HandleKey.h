#pragma once

#include <QString>
#include <QStringView>

namespace Halvorn {

// The one form under which people are keyed: the handle trimmed of white space and line breaks; with an
// "@" it is "email:" and the handle in lower case, otherwise "phone:" and its ASCII digits, only the last
// nine when there are more than eight (numbers that differ only in their country or trunk prefix meet).
// A handle without digits gives "phone:" alone.
QString handleKey(QStringView handle);

// Whether a key can stand for one person. "phone:" alone comes from every handle without "@" or digits
// (a short code, a name, an empty sender); treating it as a key would make unrelated senders share a
// name or a note, so it is treated as no key.
bool isPersonKey(QStringView key);

} // namespace Halvorn
