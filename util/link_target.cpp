/*
 * Resolves symlinks by hand, one hop per loop pass, rewriting target until it names something that
 * is not a link.
 */
#include "util/link_target.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace util {

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool linkTarget(const std::string &path, std::string &target, std::string &error) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // Any lstat failure ends the walk as success, leaving error untouched.
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char link[4096];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        const std::string next(link, static_cast<std::size_t>(n));
        // A relative link counts from its own folder: /a/b holding c/d gives /a/c/d.
        target = next.starts_with('/') ? next : folderOf(target) + "/" + next;
    }
    // Forty links followed without reaching an end count as a loop.
    error = std::strerror(ELOOP);
    return false;
}

} // namespace util
