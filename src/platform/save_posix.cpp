#include "platform/save_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/save.h"

namespace vlfs_platform {

namespace {

// Largest single write request; Linux moves at most about 2 GiB per call.
constexpr uint64_t kMaxChunk = uint64_t(1) << 30;

// Bytes at hand: the content of an export.
class BufferContent : public SaveContent {
public:
    BufferContent(const void* buffer, uint64_t length) : buffer_(buffer), length_(length) {}
    bool writeTo(int fd) override { return writeAllBytes(fd, buffer_, length_); }

private:
    const void* buffer_;
    uint64_t length_;
};

// A file a save writes: closed when the save ends, also when the content
// throws (an allocation failure while it is produced). A temporary file is
// removed as well, unless it was renamed over the target.
struct SaveFile {
    int fd = -1;
    std::string path;  // a temporary, removed at close; empty for the target, and once renamed

    SaveFile() = default;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    ~SaveFile() { closeFile(); }
    // Returns false when close reports an error (a write that failed late).
    bool closeFile() {
        if (fd < 0) return true;
        if (!path.empty()) unlink(path.c_str());
        const bool closed = close(fd) == 0;
        fd = -1;
        return closed;
    }
};

// Call it for a target that a rename cannot replace (a device, a pipe, a
// writable file where no temporary file may be made or renamed): truncates
// and writes it as a plain open for writing would.
bool writeInPlace(const std::string& path, SaveContent& content) {
    if (!content.prepareInPlace()) return false;
    SaveFile file;
    file.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) return false;
    const bool ok = content.writeTo(file.fd);
    return file.closeFile() && ok;
}

// Call it on the temporary before the rename: gives it the owner, group and
// permission bits of the file it replaces. Only root may hand a file to
// another owner; when that is refused, the saving user owns the new file, as
// with any file it creates.
bool takeOverMode(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// Call it after the rename: makes the rename in `directory` durable. Its
// failure is not reported: the new file is in place by then and cannot be
// taken back, and until the directory reaches the disk a crash leaves the old
// file, which is still a good one.
void syncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool writeAllBytes(int fd, const void* buffer, uint64_t length) {
    const char* next = static_cast<const char*>(buffer);
    while (length > 0) {
        const ssize_t n = write(fd, next, size_t(length < kMaxChunk ? length : kMaxChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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
    SaveTarget target;
    if (!resolveSaveTarget(hostPath, &target)) return false;
    if (target.exists && !S_ISREG(target.status.st_mode)) return writeInPlace(target.path, content);
    // Opening a read-only file for writing fails; a rename must not get past
    // that protection.
    if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return false;

    SaveFile temp;
    temp.fd = createSaveTemp(target, &temp.path);
    if (temp.fd < 0) {
        const bool forbidden = errno == EACCES || errno == EPERM;
        return target.exists && forbidden && writeInPlace(target.path, content);
    }
    bool ok = content.writeTo(temp.fd);
    if (ok && target.exists) ok = takeOverMode(temp.fd, target.status);
    ok = ok && fsync(temp.fd) == 0;
    const bool renamed = ok && std::rename(temp.path.c_str(), target.path.c_str()) == 0;
    // In a sticky directory only a file's owner may replace it, even where
    // others may write to it; those others get the in-place write.
    const bool refused = ok && !renamed && target.exists && (errno == EPERM || errno == EACCES);
    if (renamed) temp.path.clear();
    // Closed only now, so the lock keeps cleaners away until the rename. The
    // data already passed fsync, which reports any write error.
    temp.closeFile();
    if (refused) return writeInPlace(target.path, content);
    if (!renamed) return false;
    syncDirectory(target.directory);
    removeStaleSaveTemps(target);
    return true;
}

}  // namespace vlfs_platform
