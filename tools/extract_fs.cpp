#include "extract_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host_files.h"
#include "report.h"

namespace vlfs_tool {

namespace {

// The components of an image path. The loader normalises names, so none is
// empty, "." or ".."; a component that is is refused all the same, since
// this function is all that keeps files inside the directory.
bool splitImagePath(const std::string& path, std::vector<std::string>* parts) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        parts->push_back(path.substr(start, end - start));
        const std::string& part = parts->back();
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// The cause of a failed open of `name` in `dir` with O_NOFOLLOW: a link
// refused is said plainly rather than as "Too many levels of symbolic links".
std::string openFailure(int dir, const std::string& name, int err) {
    struct stat status;
    if (fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        return "is a symbolic link; extract does not follow links";
    }
    return systemMessage(err);
}

// Opens (creating when missing) the directory `name` inside `dir`.
int enterDirectory(int dir, const std::string& name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && (mkdirat(dir, name.c_str(), 0777) == 0 || errno == EEXIST)) {
        fd = openat(dir, name.c_str(), kFlags);
    }
    return fd;
}

// Creates the file `name` inside `dir`; with `force`, first removes a file
// or link already there (never a directory).
int createFile(int dir, const std::string& name, bool force, std::string* cause) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, name.c_str(), kFlags, 0666);
    if (fd >= 0 || errno != EEXIST) {
        if (fd < 0) *cause = systemMessage(errno);
        return fd;
    }
    struct stat status;
    if (fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        *cause = "is a directory";
        return -1;
    }
    if (!force) {
        *cause = "already exists (use --force to replace it)";
        return -1;
    }
    if (unlinkat(dir, name.c_str(), 0) != 0 || (fd = openat(dir, name.c_str(), kFlags, 0666)) < 0) {
        *cause = systemMessage(errno);
    }
    return fd;
}

}  // namespace

int openExtractRoot(const std::string& dir) {
    std::string prefix;
    size_t next = 0;
    while (next != std::string::npos) {
        next = dir.find('/', next + 1);
        prefix = dir.substr(0, next);
        if (mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST) continue;
        // Some systems refuse to create what already exists with another
        // error (a read-only or forbidden parent); an existing directory is
        // all that is needed.
        const int err = errno;
        struct stat status;
        if (stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            errno = err;
            return -1;
        }
    }
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool writeBelow(int root, const std::string& path, const uint8_t* data, uint64_t size, bool force,
                ExtractError* error) {
    std::vector<std::string> parts;
    if (!splitImagePath(path, &parts)) {
        *error = {path, "is not a plain relative path; not extracted"};
        return false;
    }
    int dir = root;
    std::string reached;
    bool ok = true;
    for (size_t i = 0; ok && i + 1 < parts.size(); ++i) {
        reached += (i == 0 ? "" : "/") + parts[i];
        const int next = enterDirectory(dir, parts[i]);
        if (next < 0) {
            *error = {reached, openFailure(dir, parts[i], errno)};
            ok = false;
        }
        if (dir != root) close(dir);
        dir = next;
    }
    if (ok) {
        std::string cause;
        const int fd = createFile(dir, parts.back(), force, &cause);
        ok = fd >= 0 && writeAll(fd, data, size_t(size));
        if (fd >= 0 && !ok) cause = systemMessage(errno);
        if (fd >= 0 && close(fd) != 0 && ok) {
            cause = systemMessage(errno);
            ok = false;
        }
        // The file was made by this call: a part of it is no use to anyone.
        if (fd >= 0 && !ok) unlinkat(dir, parts.back().c_str(), 0);
        if (!ok) *error = {path, cause};
    }
    if (dir != root && dir >= 0) close(dir);
    return ok;
}

}  // namespace vlfs_tool
