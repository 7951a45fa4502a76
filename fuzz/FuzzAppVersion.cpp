// Feeds arbitrary text to the version parser the updater applies to what a feed announces. A version
// read must print as text that reads back as the same version.
#include <HalvornModel/AppVersion.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto version = Halvorn::AppVersion::parse(text);
    if (!version)
        return 0;
    const QString printed = QStringLiteral("%1.%2.%3").arg(version->major).arg(version->minor).arg(version->patch);
    const auto again = Halvorn::AppVersion::parse(printed);
    if (!again || !(*again == *version))
        std::abort();
    return 0;
}
