#include "host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
// Windows opens descriptors in text mode, which changes the bytes read, and
// hands them to child processes: these are the flags that give what
// O_CLOEXEC files are on POSIX hosts.
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#endif

#include "report.h"

namespace vlfs_tool {

namespace {

// Appends what `fd` delivers until its end. Call it for files whose size
// stat cannot tell (pipes, devices) and after a sized read, in case the file
// grew.
bool readToEnd(int fd, std::vector<uint8_t>* out) {
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->insert(out->end(), chunk, chunk + n);
    }
}

// The number of bytes to expect from `fd`: the size of a regular file or a
// block device (an image written to a card), 0 for a pipe, which is read to
// its end. Other kinds, such as /dev/zero, are refused: they may never end.
bool expectedSize(int fd, const struct stat& status, uint64_t* size, std::string* cause) {
    *size = 0;
    if (S_ISREG(status.st_mode)) {
        *size = uint64_t(status.st_size);
    } else if (S_ISBLK(status.st_mode)) {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) {
            *cause = systemMessage(errno);
            return false;
        }
        *size = uint64_t(end);
    } else if (S_ISDIR(status.st_mode)) {
        *cause = systemMessage(EISDIR);
        return false;
    } else if (!S_ISFIFO(status.st_mode)) {
        *cause = "not a regular file, block device or pipe";
        return false;
    }
    return true;
}

// Reads `size` bytes from `fd`, then anything beyond them (a file that grew,
// a pipe) until its end.
bool readOpenFile(int fd, uint64_t size, std::vector<uint8_t>* out) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // the file shrank while it was read
        done += size_t(n);
    }
    bytes.resize(done);
    if (!readToEnd(fd, &bytes)) return false;
    out->swap(bytes);
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* cause) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *cause = systemMessage(errno);
        return false;
    }
    struct stat status;
    uint64_t size = 0;
    bool ok = fstat(fd, &status) == 0;
    if (!ok) *cause = systemMessage(errno);
    ok = ok && expectedSize(fd, status, &size, cause);
    if (ok && !readOpenFile(fd, size, out)) {
        *cause = systemMessage(errno);
        ok = false;
    }
    close(fd);
    return ok;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // no progress and no reason: never loop on it
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace vlfs_tool
