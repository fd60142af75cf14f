/*
 * Fills the table of system calls with the C library's own functions. kReal holds them, `sys`
 * starts as a copy that tests may overwrite, and realSyscalls hands back the untouched originals
 * so that entries can be restored. Small wrappers adapt the calls whose signatures differ from the
 * table's or that exist only on Linux.
 */
#include "platform/syscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace vlfs_platform {

namespace {

int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realOpenat(int dirFd, const char* path, int flags, mode_t mode) {
    return ::openat(dirFd, path, flags, mode);
}
ssize_t realSendfile(int out, int in, size_t length) {
#if defined(__linux__)
    return ::sendfile(out, in, nullptr, length);
#else
    (void)out, (void)in, (void)length;
    errno = ENOSYS;
    return -1;
#endif
}
int realFcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int realFallocate(int fd, off_t offset, off_t length) {
#if defined(__linux__)
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
#else
    (void)fd, (void)offset, (void)length;
    errno = EOPNOTSUPP;
    return -1;
#endif
}
// posix_fallocate returns its error number instead of setting errno, so the wrapper moves that
// number into errno and returns -1 on failure and 0 on success, as the other entries do.
int realPosixFallocate(int fd, off_t offset, off_t length) {
    const int error = ::posix_fallocate(fd, offset, length);
    errno = error;
    return -int(error != 0);
}
int realRenameat(int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat(fromDir, from, toDir, to);
}

// The table is filled by position, so these entries must follow the order of the fields of
// Syscalls.
constexpr Syscalls kReal = {
    realOpen,           realOpenat,  ::close,     ::read,    ::write,    ::lseek,
    realSendfile,       ::fstat,     ::fstatat,   realFcntl, ::fsync,    realFallocate,
    realPosixFallocate, ::ftruncate, ::fchmod,    ::fchown,  ::readlink, ::linkat,
    realRenameat,       ::unlinkat,  ::fdopendir, ::readdir, ::closedir,
};

}  // namespace

Syscalls sys = kReal;

const Syscalls& realSyscalls() { return kReal; }

}  // namespace vlfs_platform
