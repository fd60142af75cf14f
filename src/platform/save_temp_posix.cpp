#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/save_posix.h"

namespace vlfs_platform {

namespace {

constexpr size_t kNameKept = 200;  // leaves room below the usual 255-byte name limit
constexpr size_t kSuffixLength = 12;
constexpr char kMarker[] = ".vlfs-tmp-";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAttempts = 100;

// The part of a temporary file's name before its random suffix. Call it for
// both making and recognising temporary names.
std::string tempPrefix(const std::string& name) { return "." + name.substr(0, kNameKept) + kMarker; }

// Call it for each name in the directory when cleaning up: true when `entry`
// is a temporary name made from `prefix`.
bool isTempName(const char* entry, const std::string& prefix) {
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
    const char* suffix = entry + prefix.size();
    return std::strlen(suffix) == kSuffixLength && std::strspn(suffix, kAlphabet) == kSuffixLength;
}

// Call it for each attempt at a temporary name: time, process id and a
// counter stirred by splitmix64, so that processes forked from one another
// still draw different names.
std::string randomSuffix() {
    static uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = uint64_t(now.tv_sec) * 1000000007u ^ uint64_t(now.tv_nsec) ^ uint64_t(getpid()) << 32;
    state += ++counter * 0x9E3779B97F4A7C15u;
    std::string suffix(kSuffixLength, 'A');
    for (char& c : suffix) {
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        c = kAlphabet[(z ^ (z >> 31)) % (sizeof(kAlphabet) - 1)];
    }
    return suffix;
}

// Call it once a new temporary is locked: true when `fd` is still the file
// named `path` (no cleaner removed it before the lock was taken).
bool stillNamed(int fd, const char* path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

int createSaveTemp(const SaveTarget& target, std::string* tempPath) {
    const std::string stem = target.directory + "/" + tempPrefix(target.name);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string path = stem + randomSuffix();
        // Mode 0666 lets the umask (and a default ACL) shape a new file as
        // a plain create would.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Where flock is unsupported the file stays unlocked; cleaners cannot
        // lock it either, so they leave it alone.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 ? stillNamed(fd, path.c_str()) : errno != EWOULDBLOCK) {
            *tempPath = std::move(path);
            return fd;
        }
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

void removeStaleSaveTemps(const SaveTarget& target) {
    // Made before the directory is opened: an allocation failure must not
    // leave it open.
    const std::string prefix = tempPrefix(target.name);
    DIR* dir = opendir(target.directory.c_str());
    if (dir == nullptr) return;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (!isTempName(entry->d_name, prefix)) continue;
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        // A lock that can be taken means no running save holds the file: the
        // save that made it was killed.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            unlinkat(dirFd, entry->d_name, 0);
        }
        close(fd);
    }
    closedir(dir);
}

}  // namespace vlfs_platform
