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
    // Reserved past the end without moving it, so that a save that fails
    // after the reservation leaves the file's length as it was.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0) return 0;
    if (errno != EOPNOTSUPP) return -1;
#endif
    const int error = ::posix_fallocate(fd, offset, length);
    if (error == 0) return 0;
    errno = error;
    return -1;
}
int realRenameat(int fromDir, const char* from, int toDir, const char* to) {
    return ::renameat(fromDir, from, toDir, to);
}

constexpr Syscalls kReal = {
    realOpen,  realOpenat,   ::close,    ::read,        ::write,     ::lseek,    realSendfile, ::fstat,
    ::fstatat, realFcntl,    ::fsync,    realFallocate, ::ftruncate, ::fchmod,   ::fchown,     ::readlink,
    ::linkat,  realRenameat, ::unlinkat, ::fdopendir,   ::readdir,   ::closedir,
};

}  // namespace

Syscalls sys = kReal;

const Syscalls& realSyscalls() { return kReal; }

}  // namespace vlfs_platform
