#pragma once

#include <QString>

#include <optional>

// Files we cannot read (a damaged settings file, something that is no database where ours belongs) are
// kept for a look by hand rather than deleted or overwritten.
namespace Platform::SetAside {

// Renames the entry at `path` as it is (a link stays a link) to `path + suffix`, or, when that name is
// taken, to `path + suffix + ".2"`, ".3" and so on: a copy put aside earlier is never replaced. Gives
// the new name; none when the entry could not be moved and is still where it was.
std::optional<QString> moveAside(const QString& path, const QString& suffix);

} // namespace Platform::SetAside
