#include "host_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads `fd` into `*out`, sized by `status` when it is a regular file.
bool readOpenFile(int fd, const struct stat& status, std::vector<uint8_t>* out) {
    std::vector<uint8_t> bytes;
    if (S_ISREG(status.st_mode)) {
        bytes.resize(size_t(status.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;  // the file shrank while it was read
            done += size_t(n);
        }
        bytes.resize(done);
    }
    if (!readToEnd(fd, &bytes)) return false;
    out->swap(bytes);
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0;
    if (ok && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        ok = false;
    }
    ok = ok && readOpenFile(fd, status, out);
    const int err = errno;
    close(fd);
    errno = err;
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
