#include <errno.h>
#include <unistd.h>

#include <vector>

#include "platform/save_posix.h"

namespace vlfs_platform {

namespace {

// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

// The directory part of `path`, kept in the caller's spelling so that the
// kernel resolves it exactly as it resolves `path` itself. Call it wherever a
// path is split into directory and name.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Reads where the link at `path` points; `sizeHint` is its length as lstat
// gave it (0 on some pseudo file systems). Call it for each link of a chain.
bool readLinkTarget(const std::string& path, size_t sizeHint, std::string* out) {
    std::vector<char> buffer(sizeHint + 64);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (size_t(n) < buffer.size()) {
            out->assign(buffer.data(), size_t(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);  // the link changed since lstat
    }
}

}  // namespace

bool resolveSaveTarget(const std::string& hostPath, SaveTarget* target) {
    if (hostPath.find('\0') != std::string::npos) return false;
    std::string path = hostPath;
    for (int links = 0;; ++links) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) return false;
            target->exists = false;
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            target->exists = true;
            target->status = status;
            break;
        }
        if (links == kMaxLinks) return false;
        std::string link;
        if (!readLinkTarget(path, size_t(status.st_size), &link)) return false;
        path = !link.empty() && link[0] == '/' ? link : directoryOf(path).append("/").append(link);
    }
    target->directory = directoryOf(path);
    const size_t slash = path.rfind('/');
    target->name = slash == std::string::npos ? path : path.substr(slash + 1);
    target->path = std::move(path);
    // "dir/" names no file that could be created.
    return target->exists || !target->name.empty();
}

}  // namespace vlfs_platform
