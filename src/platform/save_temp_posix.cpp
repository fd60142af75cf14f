#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/save_posix.h"
#include "platform/syscalls.h"
#include "platform/temp_name.h"

namespace vlfs_platform {

namespace {

constexpr int kAttempts = 100;

// What differs between processes, for temporary names: the time and the
// process id, so that processes forked from one another draw different ones.
uint64_t nameSeed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000007u ^ uint64_t(now.tv_nsec) ^ uint64_t(getpid()) << 32;
}

// Call it for a temporary without a name: links it into its directory under
// a fresh one.
bool nameAnonymous(SaveTemp* temp, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(temp->fd);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = tempName(target, nameSeed());
        if (sys.linkat(AT_FDCWD, self.c_str(), temp->dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp->name = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

void SaveTemp::discard() {
    if (fd < 0) return;
    if (!name.empty()) {
        // Removed only while the name still holds this file: whatever another
        // process put there is left alone.
        struct stat held, named;
        if (sys.fstat(fd, &held) == 0 && sys.fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, named)) {
            sys.unlinkat(dirFd, name.c_str(), 0);
        }
        name.clear();
    }
    sys.close(fd);
    fd = -1;
}

bool createSaveTemp(int dirFd, const std::string& name, mode_t mode, SaveTemp* temp) {
    temp->dirFd = dirFd;
#if defined(O_TMPFILE) && defined(__linux__)
    temp->fd = sys.openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (temp->fd >= 0) return true;
    // The file system (or an older kernel) cannot make anonymous files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
#endif
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = tempName(name, nameSeed());
        temp->fd =
            sys.openat(dirFd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (temp->fd >= 0) {
            temp->name = std::move(path);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool commitSaveTemp(SaveTemp* temp, const std::string& name) {
    if (temp->name.empty() && !nameAnonymous(temp, name)) return false;
    if (sys.renameat(temp->dirFd, temp->name.c_str(), temp->dirFd, name.c_str()) != 0) return false;
    temp->name.clear();
    return true;
}

}  // namespace vlfs_platform
