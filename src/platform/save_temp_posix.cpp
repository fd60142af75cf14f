#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/save_posix.h"
#include "platform/syscalls.h"

namespace vlfs_platform {

namespace {

constexpr size_t kNameKept = 200;  // leaves room below the usual 255-byte name limit
constexpr size_t kSuffixLength = 12;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAttempts = 100;

// Call it for each attempt at a temporary name: time, process id and a
// counter shared by all threads, stirred by splitmix64, so that threads and
// processes forked from one another draw different names.
std::string tempName(const std::string& target) {
    // 32 bits: lock-free on every host, without libatomic on 32-bit ones.
    static std::atomic<uint32_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = uint64_t(now.tv_sec) * 1000000007u ^ uint64_t(now.tv_nsec) ^ uint64_t(getpid()) << 32;
    state += uint64_t(++counter) * 0x9E3779B97F4A7C15u;
    std::string name = "." + target.substr(0, kNameKept) + ".vlfs-tmp-";
    for (size_t i = 0; i < kSuffixLength; ++i) {
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        name += kAlphabet[(z ^ (z >> 31)) % (sizeof(kAlphabet) - 1)];
    }
    return name;
}

// Call it for a temporary without a name: links it into its directory under
// a fresh one.
bool nameAnonymous(SaveTemp* temp, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(temp->fd);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = tempName(target);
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
        std::string path = tempName(name);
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
