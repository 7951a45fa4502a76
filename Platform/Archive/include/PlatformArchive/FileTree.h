#pragma once

#include <QString>

namespace Platform::FileTree {

// Removes whatever lies at `path`: a file, a symbolic link (never what it points to) or a folder with
// everything below it, never following a link on the way down. False when something could not be
// removed; a path that does not exist counts as removed.
bool removeTree(const QString& path);

// Flushes every file and folder at and below `path` to disk, without following links, so that a
// rename that publishes the tree cannot outlive its contents after a power loss. False on the first
// failure.
bool syncTree(const QString& path);

} // namespace Platform::FileTree
