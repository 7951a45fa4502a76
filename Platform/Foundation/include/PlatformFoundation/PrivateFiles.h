#pragma once

#include <QString>

// Files that hold the user's message text must not be readable by other accounts on the machine,
// whatever the umask says.
namespace Platform::PrivateFiles {

// Creates the folder where it is missing (parents included, each new one 0700) and makes the folder
// itself 0700, also when it existed. For the application's own data folders only: a shared parent
// such as the data home keeps its mode. False when the folder cannot be made or tightened.
bool makeFolder(const QString& path);

// Run before SQLite opens a database for writing. A missing file is created empty with mode 0600
// (SQLite gives the -wal, -shm and -journal files the database's mode); an existing one, and any
// of those companions already there, is tightened to 0600. The folder must exist. Paths SQLite does not read as files (":memory:", "", "file:" URIs) are left alone. False when
// the file cannot be made (a missing folder) or tightened.
bool prepareDatabase(const QString& path);

} // namespace Platform::PrivateFiles
