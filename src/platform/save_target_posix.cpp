#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/save_posix.h"
#include "platform/syscalls.h"

namespace vlfs_platform {

namespace {

// Flags of every open of the target: never a controlling terminal, never
// truncated, and no wait for a reader of a pipe (the caller decides).
constexpr int kOpenTarget = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The kind of descriptor a directory is held by: O_PATH needs no read
// permission, which creating, linking and renaming in it do not need either.
#if defined(O_PATH)
constexpr int kOpenDirectory = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Splits `path` into its directory part, in the caller's spelling so that
// the kernel resolves it as it resolves `path`, and its last component.
// Call it wherever a path is split into directory and name.
void splitPath(const std::string& path, std::string* directory, std::string* name) {
    const size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/name" lies in "/": its directory keeps the slash.
    *directory = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
}

// The path by which the kernel reached the file open at `fd`, or "" when the
// host cannot tell (no /proc): the open file's own record, not a second
// resolution of the name. What it names is checked by the caller (a file
// renamed or removed since, a record cut at PATH_MAX, name something else).
std::string pathOfOpenFile(int fd) {
#if defined(__linux__)
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = sys.readlink(link.c_str(), &path[0], path.size());
    if (n > 0) {
        path.resize(size_t(n));
        return path;
    }
#else
    (void)fd;
#endif
    return "";
}

// Call it for a target that is open: finds the directory and name of the
// file open at target->fd, which must still be that file (a name that now
// holds another file, or none, leaves dirFd at -1).
void locateOpenTarget(const std::string& hostPath, SaveTarget* target) {
    std::string path = pathOfOpenFile(target->fd);
    if (path.empty()) {
        char* resolved = realpath(hostPath.c_str(), nullptr);
        if (resolved == nullptr) return;
        path = resolved;
        free(resolved);
    }
    std::string directory, name;
    splitPath(path, &directory, &name);
    const int dirFd = sys.open(directory.c_str(), kOpenDirectory, 0);
    if (dirFd < 0) return;
    struct stat named;
    if (sys.fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, target->status)) {
        sys.close(dirFd);
        return;
    }
    target->dirFd = dirFd;
    target->name = std::move(name);
}

// Call it once target->fd is open: measures it and, for a regular file,
// finds where it lies.
bool adoptOpenTarget(const std::string& hostPath, SaveTarget* target) {
    if (sys.fstat(target->fd, &target->status) != 0) return false;
    if (S_ISREG(target->status.st_mode)) locateOpenTarget(hostPath, target);
    return true;
}

}  // namespace

SaveTarget::~SaveTarget() {
    if (fd >= 0) sys.close(fd);
    if (dirFd >= 0) sys.close(dirFd);
}

bool openSaveTarget(const std::string& hostPath, SaveTarget* target) {
    // A zero byte would cut the name short: the bytes would land elsewhere.
    if (hostPath.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    target->fd = sys.open(hostPath.c_str(), kOpenTarget, 0);
    // ENXIO: a pipe nobody reads yet. A plain open waits for its reader.
    if (target->fd < 0 && errno == ENXIO)
        target->fd = sys.open(hostPath.c_str(), kOpenTarget & ~O_NONBLOCK, 0);
    if (target->fd >= 0) return adoptOpenTarget(hostPath, target);
    if (errno != ENOENT) return false;

    struct stat status;
    if (sys.fstatat(AT_FDCWD, hostPath.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link to nothing (or a file that appeared meanwhile): a plain open
        // creates the file the link leads to, where the kernel allows it.
        target->fd = sys.open(hostPath.c_str(), kOpenTarget | O_CREAT, 0666);
        return target->fd >= 0 && adoptOpenTarget(hostPath, target);
    }
    if (errno != ENOENT) return false;
    std::string directory;
    splitPath(hostPath, &directory, &target->name);
    // "dir/" names no file that could be created.
    if (target->name.empty()) {
        errno = EISDIR;
        return false;
    }
    target->dirFd = sys.open(directory.c_str(), kOpenDirectory, 0);
    return target->dirFd >= 0;
}

}  // namespace vlfs_platform
