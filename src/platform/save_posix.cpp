#include "platform/save_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/save.h"
#include "platform/syscalls.h"

namespace vlfs_platform {

namespace {

// Largest single write request; Linux moves at most about 2 GiB per call.
constexpr uint64_t kMaxChunk = uint64_t(1) << 30;

// Bytes at hand: the content of an export.
class BufferContent : public SaveContent {
public:
    BufferContent(const void* buffer, uint64_t length) : buffer_(buffer), length_(length) {}
    uint64_t size() const override { return length_; }
    bool writeTo(int fd) override { return writeAllBytes(fd, buffer_, length_); }

private:
    const void* buffer_;
    uint64_t length_;
};

// Puts errno back as the caller had it unless the save failed: a save that
// succeeds must not leave the errno of a fallback it tried on the way.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;
    bool result(bool ok) const {
        if (ok) errno = saved_;
        return ok;
    }

private:
    int saved_;
};

// Call it for a target that is not replaced: a device or pipe, a file of
// another owner, one in a directory that takes no temporary file or that
// cannot be renamed over. Writes it as a plain open for writing would, but
// a regular file first gets room for all the new bytes and is cut to their
// length only after they are written, so that a full disk leaves the
// earlier content whole.
bool writeInPlace(SaveTarget* target, SaveContent& content) {
    const int fd = target->fd;
    const int flags = sys.fcntl(fd, F_GETFL, 0);
    if (flags < 0 || sys.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    if (!content.prepareInPlace()) return false;
    if (!S_ISREG(target->status.st_mode)) return content.writeTo(fd);
    const uint64_t length = content.size();
    // Reserved past the end without moving it where the host can, so that a
    // save failing after the reservation leaves the file's length as it was.
    if (length > 0 && sys.fallocate(fd, 0, off_t(length)) != 0 &&
        (errno != EOPNOTSUPP || sys.posixFallocate(fd, 0, off_t(length)) != 0))
        return false;
    return content.writeTo(fd) && sys.ftruncate(fd, off_t(length)) == 0 && sys.fsync(fd) == 0;
}

// A target owned by another user is written in place, as a plain open
// would write it. A plain open also passes O_CREAT, which the kernel
// refuses for such a file in a shared sticky directory where the host
// protects them; this asks the kernel the same question.
bool plainOpenAllowed(const std::string& hostPath, const struct stat& target) {
    const int fd = sys.open(hostPath.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat reached;
    const bool same = sys.fstat(fd, &reached) == 0 && sameFile(reached, target);
    sys.close(fd);
    if (!same) errno = EAGAIN;  // the name was changed meanwhile
    return same;
}

// Call it on the temporary of a replaced file before it is renamed: the
// permission bits and group of the file it replaces. Set-user-ID and
// set-group-ID bits are never carried over to new content. The group stays
// the saving user's default where it may not be handed on.
bool takeOverMode(int fd, const struct stat& old) {
    if (sys.fchown(fd, uid_t(-1), old.st_gid) != 0 && errno != EPERM) return false;
    return sys.fchmod(fd, old.st_mode & 0777) == 0;
}

// Call it after the rename: makes the rename in `dirFd` durable. Its failure
// is not reported: the new file is in place by then and cannot be taken
// back, and until the directory reaches the disk a crash leaves the old
// file, which is still a good one.
void syncDirectory(int dirFd) {
    const int fd = sys.openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    sys.fsync(fd);
    sys.close(fd);
}

// Errors of a rename over the target after which a write in place still
// stores the file: a sticky directory (only the owner may replace), a bind
// mount or a busy name, a name on another file system than its directory.
bool renameRefused(int error) {
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

// Call it once per save: the save of `content` to the target opened.
bool saveToTarget(const std::string& hostPath, SaveTarget* target, SaveContent& content) {
    const bool exists = target->fd >= 0;
    if (exists && !S_ISREG(target->status.st_mode)) return writeInPlace(target, content);
    if (exists && target->status.st_uid != geteuid())
        return plainOpenAllowed(hostPath, target->status) && writeInPlace(target, content);
    if (target->dirFd < 0) return writeInPlace(target, content);

    SaveTemp temp;
    const mode_t mode = exists ? target->status.st_mode & 0777 : 0666;
    if (!createSaveTemp(target->dirFd, target->name, mode, &temp))
        return exists && (errno == EACCES || errno == EPERM) && writeInPlace(target, content);
    bool ok = content.writeTo(temp.fd);
    if (ok && exists) ok = takeOverMode(temp.fd, target->status);
    if (!ok || sys.fsync(temp.fd) != 0) return false;
    if (!commitSaveTemp(&temp, target->name)) {
        if (!exists || !renameRefused(errno)) return false;
        temp.discard();
        return writeInPlace(target, content);
    }
    syncDirectory(target->dirFd);
    return true;
}

}  // namespace

bool writeAllBytes(int fd, const void* buffer, uint64_t length) {
    const char* next = static_cast<const char*>(buffer);
    while (length > 0) {
        const ssize_t n = sys.write(fd, next, size_t(length < kMaxChunk ? length : kMaxChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // no progress and no reason: never loop on it
            return false;
        }
        next += n;
        length -= uint64_t(n);
    }
    return true;
}

bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length) {
    BufferContent content(buffer, length);
    return saveHostFile(hostPath, content);
}

bool saveHostFile(const std::string& hostPath, SaveContent& content) {
    const ErrnoKeeper keeper;
    SaveTarget target;
    if (!openSaveTarget(hostPath, &target)) return false;
    const bool ok = saveToTarget(hostPath, &target, content);
    // Closing a file only written in place reports nothing fsync did not.
    return keeper.result(ok);
}

}  // namespace vlfs_platform
