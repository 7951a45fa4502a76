#pragma once

#include <QString>

#include <string>

namespace Platform::FileTree {

// Removes whatever lies at `path`: a file, a symbolic link (never what it points to) or a folder with
// everything below it, never following a link on the way down. False when something could not be
// removed; a path that does not exist counts as removed.
bool removeTree(const QString& path);

// Flushes every file and folder at and below `path` to disk, without following links, so that a
// rename that publishes the tree cannot outlive its contents after a power loss. False on the first
// failure.
bool syncTree(const QString& path);

// A relative path of non-empty components joined by "/", none of them "." or "..".
bool isPlainRelativePath(const std::string& path);

// Whether a link lying at `linkPath` (a plain relative path below some root) with `target` stays below
// that root when the target is read as text; an absolute target never does. Links met on the way can
// still lead elsewhere, so a final answer needs the file system (realpath) once everything exists.
bool linkStaysInside(const std::string& linkPath, const std::string& target);

} // namespace Platform::FileTree
