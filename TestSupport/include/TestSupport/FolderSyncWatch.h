#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace TestSupport {

// Every fsync of a test program that uses this passes through it on its way to the kernel, so that a
// test can see when a folder was synced and what a file in it held at that moment (a rename is kept
// once its folder is synced). One watch at a time.
class FolderSyncWatch {
public:
    FolderSyncWatch(const QString& folder, const QString& file);
    ~FolderSyncWatch();
    FolderSyncWatch(const FolderSyncWatch&) = delete;
    FolderSyncWatch& operator=(const FolderSyncWatch&) = delete;

    // For each sync of the folder so far: the file's bytes at that moment (empty when it was missing).
    std::vector<QByteArray> seen() const;
};

} // namespace TestSupport
