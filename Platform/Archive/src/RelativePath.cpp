#include "PlatformArchive/FileTree.h"

namespace Platform::FileTree {

namespace {

std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

} // namespace

bool isPlainRelativePath(const std::string& path)
{
    if (path.empty())
        return false;
    for (const std::string& part : split(path))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

bool linkStaysInside(const std::string& linkPath, const std::string& target)
{
    if (target.empty() || target.front() == '/')
        return false;
    std::vector<std::string> resolved = split(linkPath);
    resolved.pop_back();
    for (const std::string& part : split(target)) {
        if (part == "..") {
            if (resolved.empty())
                return false;
            resolved.pop_back();
        } else if (!part.empty() && part != ".") {
            resolved.push_back(part);
        }
    }
    return true;
}

} // namespace Platform::FileTree
