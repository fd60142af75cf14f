// The system calls through which the host file output (src/platform) and the
// host tooling's walks and copies (src/host) reach the host's file system,
// gathered in one table so that a test can replace any of them: make the
// k-th call fail, or change a file right after it was measured. By default
// every entry is the C library's own function; nothing else in the library
// changes the table. POSIX hosts only.
#ifndef VLFS_PLATFORM_SYSCALLS_H
#define VLFS_PLATFORM_SYSCALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <tuple>

namespace vlfs_platform {

// Each entry behaves as the call of the same name: -1 (or null) with errno
// set on failure. `fallocate` reserves room for [offset, offset + length)
// without changing the file's length (Linux's FALLOC_FL_KEEP_SIZE; EOPNOTSUPP
// elsewhere and where the file system cannot); `posixFallocate` is
// posix_fallocate, reporting through errno.
// `sendfile` is Linux's; elsewhere it fails with ENOSYS.
struct Syscalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dirFd, const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t length);
    ssize_t (*write)(int fd, const void* buffer, size_t length);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*sendfile)(int out, int in, size_t length);
    int (*fstat)(int fd, struct stat* status);
    int (*fstatat)(int dirFd, const char* path, struct stat* status, int flags);
    int (*fcntl)(int fd, int command, int argument);
    int (*fsync)(int fd);
    int (*fallocate)(int fd, off_t offset, off_t length);
    int (*posixFallocate)(int fd, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    ssize_t (*readlink)(const char* path, char* buffer, size_t size);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
    int (*unlinkat)(int dirFd, const char* path, int flags);
    DIR* (*fdopendir)(int fd);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
};

// True when `a` and `b` describe the same file (device and inode).
inline bool sameFile(const struct stat& a, const struct stat& b) {
    return std::tie(a.st_dev, a.st_ino) == std::tie(b.st_dev, b.st_ino);
}

// The table every host file operation of the library goes through. Tests
// may replace entries (and must put the real ones back, from
// realSyscalls()); they must not do so while a save or walk runs on another
// thread.
extern Syscalls sys;

// The C library's functions, as the table holds them at start.
const Syscalls& realSyscalls();

}  // namespace vlfs_platform

#endif  // VLFS_PLATFORM_SYSCALLS_H
