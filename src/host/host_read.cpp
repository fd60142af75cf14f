#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/host_read_posix.h"
#include "platform/syscalls.h"

namespace vlfs_host {

using vlfs_platform::sys;

namespace {

// Closes the descriptor it holds when it goes out of scope.
struct FdCloser {
    int fd;
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    ~FdCloser() { sys.close(fd); }
};

}  // namespace

FileIdentity identityOf(const struct stat& status) {
    const struct timespec& modified = status.st_mtim;
    return {uint64_t(status.st_dev), uint64_t(status.st_ino), uint64_t(status.st_size),
            int64_t(modified.tv_sec), int64_t(modified.tv_nsec)};
}

bool measureHostFile(const std::filesystem::path& hostPath, FileIdentity* identity, bool* regular) {
    struct stat status;
    if (stat(hostPath.c_str(), &status) != 0) return false;
    *regular = S_ISREG(status.st_mode);
    if (*regular) *identity = identityOf(status);
    return true;
}

int openHostFile(const char* hostPath, const FileIdentity* expected, struct stat* status) {
    const int fd = sys.open(hostPath, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    int error = 0;
    if (sys.fstat(fd, status) != 0) {
        error = errno;
    } else if (!S_ISREG(status->st_mode)) {
        error = S_ISDIR(status->st_mode) ? EISDIR : EAGAIN;
    } else if (expected != nullptr && !sameIdentity(identityOf(*status), *expected)) {
        error = EAGAIN;
    }
    if (error == 0) return fd;
    sys.close(fd);
    errno = error;
    return -1;
}

bool endsUnchanged(int fd, const FileIdentity& expected) {
    uint8_t extra;
    ssize_t n;
    while ((n = sys.read(fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    if (n < 0) return false;
    struct stat now;
    if (sys.fstat(fd, &now) != 0) return false;
    if (n == 0 && sameIdentity(identityOf(now), expected)) return true;
    errno = EAGAIN;
    return false;
}

bool readHostFile(const std::filesystem::path& hostPath, std::vector<uint8_t>* out,
                  const FileIdentity* expected) {
    if (out == nullptr) return false;
    // A zero byte would cut the name short and read some other file.
    if (hostPath.native().find('\0') != std::string::npos) return false;
    struct stat status;
    const int fd = openHostFile(hostPath.c_str(), expected, &status);
    if (fd < 0) return false;
    const FdCloser closer{fd};
    const FileIdentity measured = identityOf(status);
    // A size a 32-bit host cannot address is cut here, and the check that
    // the file ends where it was measured to end refuses the file.
    std::vector<uint8_t> data(static_cast<size_t>(measured.size));
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = sys.read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EAGAIN;  // shrank while it was read
            return false;
        }
        done += size_t(n);
    }
    if (!endsUnchanged(fd, measured)) return false;
    out->swap(data);
    return true;
}

}  // namespace vlfs_host
