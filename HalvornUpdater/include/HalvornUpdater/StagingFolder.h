#pragma once

#include <QString>

namespace Halvorn::StagingFolder {

// Whether `root` is a folder the updater may delete in: an absolute path ending in
// "com.halvorn.mac/Updates".
bool isStagingRoot(const QString& root);

// The only recursive delete of the updater. `path` must lie below a staging root (directly, or deeper
// for the scratch folders of an extraction), with no link among the folders between the root and it;
// it is removed without following any link. False, with nothing touched, for any other path; a path
// that does not exist counts as removed.
bool remove(const QString& path);

} // namespace Halvorn::StagingFolder
