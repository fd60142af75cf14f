// extract_fs.h on Windows, which has no directory descriptors: the root is
// held open as a directory handle behind a C runtime descriptor (so it cannot
// be removed or renamed while the extraction runs), and each component below
// it is looked up by path through std::filesystem. No component is followed
// when it is a symbolic link or junction, as on POSIX hosts.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "extract_fs.h"
#include "host_files.h"
#include "report.h"

namespace vlfs_tool {

namespace fs = std::filesystem;

namespace {

// The components of an image path; refuses empty, "." and ".." ones, as the
// POSIX version does, and names Windows would read as more than one
// component or as a drive ("a\b", "c:x").
bool splitImagePath(const std::string& path, std::vector<std::string>* parts) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        parts->push_back(path.substr(start, end - start));
        const std::string& part = parts->back();
        if (part.empty() || part == "." || part == ".." || part.find_first_of("\\:") != std::string::npos) {
            return false;
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Whether `status` is a link that extraction must not follow: a symbolic link,
// or a directory that is a reparse point (a junction).
bool isLink(const fs::path& path, const fs::file_status& status) {
    if (fs::is_symlink(status)) return true;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The directory the descriptor `root` holds open.
bool rootPath(int root, fs::path* out) {
    const HANDLE handle = HANDLE(_get_osfhandle(root));
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(handle, &buffer[0], DWORD(buffer.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return false;
        if (n < buffer.size()) {
            buffer.resize(n);
            *out = fs::path(buffer);
            return true;
        }
        buffer.resize(n + 1);
    }
}

// Enters (creating when missing) the directory `name` in `dir`.
bool enterDirectory(const fs::path& dir, const std::string& name, fs::path* next, std::string* cause) {
    *next = dir / name;
    std::error_code error;
    fs::file_status status = fs::symlink_status(*next, error);
    if (fs::exists(status) && isLink(*next, status)) {
        *cause = "is a symbolic link; extract does not follow links";
        return false;
    }
    if (!fs::exists(status)) {
        fs::create_directory(*next, error);
        status = fs::symlink_status(*next, error);
    }
    if (!fs::is_directory(status)) {
        *cause = error ? error.message() : "is not a directory";
        return false;
    }
    return true;
}

// Creates the file `name` in `dir`; with `force`, first removes a file or
// link already there (never a directory). Returns its descriptor or -1.
int createFile(const fs::path& dir, const std::string& name, bool force, std::string* cause) {
    const fs::path path = dir / name;
    constexpr int kFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
    int fd = _wopen(path.c_str(), kFlags, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) {
        if (fd < 0) *cause = systemMessage(errno);
        return fd;
    }
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_directory(status) && !isLink(path, status)) {
        *cause = "is a directory";
        return -1;
    }
    if (!force) {
        *cause = "already exists (use --force to replace it)";
        return -1;
    }
    if (!fs::remove(path, error)) {
        *cause = error.message();
        return -1;
    }
    fd = _wopen(path.c_str(), kFlags, _S_IREAD | _S_IWRITE);
    if (fd < 0) *cause = systemMessage(errno);
    return fd;
}

}  // namespace

int openExtractRoot(const std::string& dir) {
    std::error_code error;
    const fs::path path(dir);
    if (!fs::is_directory(fs::status(path, error)) && !fs::create_directories(path, error)) {
        errno = error ? error.value() : ENOTDIR;
        return -1;
    }
    // Without FILE_SHARE_DELETE nobody can remove or rename the directory
    // while the handle is open.
    const HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(intptr_t(handle), _O_RDONLY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

bool writeBelow(int root, const std::string& path, const uint8_t* data, uint64_t size, bool force,
                ExtractError* error) {
    std::vector<std::string> parts;
    if (!splitImagePath(path, &parts)) {
        *error = {path, "is not a plain relative path; not extracted"};
        return false;
    }
    fs::path dir;
    if (!rootPath(root, &dir)) {
        *error = {path, "the directory cannot be found again"};
        return false;
    }
    std::string reached;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        reached += (i == 0 ? "" : "/") + parts[i];
        fs::path next;
        std::string cause;
        if (!enterDirectory(dir, parts[i], &next, &cause)) {
            *error = {reached, cause};
            return false;
        }
        dir = next;
    }
    std::string cause;
    const int fd = createFile(dir, parts.back(), force, &cause);
    bool ok = fd >= 0 && writeAll(fd, data, size_t(size));
    if (fd >= 0 && !ok) cause = systemMessage(errno);
    if (fd >= 0 && _close(fd) != 0 && ok) {
        cause = systemMessage(errno);
        ok = false;
    }
    if (!ok) *error = {path, cause};
    return ok;
}

}  // namespace vlfs_tool
