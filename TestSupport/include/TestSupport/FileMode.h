#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace TestSupport {

// The permission bits of a file as stat(2) gives them; a missing file fails the test.
inline unsigned fileMode(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Runs the scope under umask 022, the one most accounts have, which leaves new files readable by all.
class CommonUmask {
public:
    CommonUmask() : m_saved(::umask(022)) {}
    ~CommonUmask() { ::umask(m_saved); }
    CommonUmask(const CommonUmask&) = delete;
    CommonUmask& operator=(const CommonUmask&) = delete;

private:
    mode_t m_saved;
};

} // namespace TestSupport
