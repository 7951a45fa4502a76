#include "HalvornSystem/HandleKey.h"

namespace Halvorn {

namespace {
const QLatin1String emailPrefix("email:");
const QLatin1String phonePrefix("phone:");
} // namespace

QString handleKey(QStringView handle)
{
    const QStringView trimmed = handle.trimmed();
    if (trimmed.contains(u'@'))
        return emailPrefix + trimmed.toString().toLower();
    QString digits;
    for (const QChar c : trimmed) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    // Longer numbers keep their last nine digits, which drops country and trunk prefixes.
    if (digits.size() > 8)
        digits = digits.right(9);
    return phonePrefix + digits;
}

bool isPersonKey(QStringView key)
{
    return key != phonePrefix;
}

} // namespace Halvorn
