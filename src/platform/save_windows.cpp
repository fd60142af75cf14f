// Host file output on Windows. As on POSIX hosts a save never destroys the
// last good file: the bytes go to a new temporary file beside the target,
// are flushed to the disk (FlushFileBuffers), and only then does MoveFileExW
// put the temporary in the target's place, replacing it
// (MOVEFILE_REPLACE_EXISTING) and returning only once the move is on the
// disk (MOVEFILE_WRITE_THROUGH). A failed save removes its temporary and
// leaves the target as it was, and a save never removes a file it did not
// make. A symbolic link is kept and the file it leads to is replaced. A
// target that is not a disk file (a device such as NUL, a pipe) is written in
// place.
//
// Temporary files are named ".<target name>.vlfs-tmp-<12 letters or digits>"
// (the name cut to 200 bytes), as on POSIX hosts; a save holds its temporary
// open without sharing it until the bytes are flushed.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/save.h"
#include "platform/temp_name.h"
#include "platform/windows_errors.h"

namespace vlfs_platform {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 100;
// Largest single write request; WriteFile counts in 32 bits.
constexpr uint64_t kMaxChunk = uint64_t(1) << 30;

// The file a save replaces, and the directory its temporary goes to.
struct WindowsTarget {
    fs::path path;
    fs::path directory;
    fs::path name;
};

// Call it once per save: the path of the file to replace (a symbolic link's
// target, else `hostPath` itself). False with errno set when the path cannot
// name a file (empty, a zero byte in it, a link that cannot be followed).
bool resolveTarget(const std::string& hostPath, WindowsTarget* target) {
    if (hostPath.empty() || hostPath.find('\0') != std::string::npos) {
        errno = hostPath.empty() ? ENOENT : EINVAL;
        return false;
    }
    std::error_code error;
    fs::path path(hostPath);
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        path = fs::weakly_canonical(path, error);
        if (error) {
            errno = EINVAL;
            return false;
        }
    }
    target->path = path;
    target->directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
    target->name = path.filename();
    if (target->name.empty()) {
        errno = EISDIR;  // "dir\" names no file that could be created
        return false;
    }
    return true;
}

// Whether `path` exists and is something other than a disk file or a
// directory (a device, a pipe, a console). Call it before choosing between
// the atomic save and the in-place write.
bool isDevice(const fs::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type != FILE_TYPE_DISK;
}

// What differs between processes, for temporary names: the performance
// counter and the process id.
uint64_t nameSeed() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return uint64_t(now.QuadPart) ^ uint64_t(GetCurrentProcessId()) << 32;
}

// Creates a new temporary file beside the target, open for writing and
// shared with no one. Returns its handle and path, or INVALID_HANDLE_VALUE
// with errno set.
HANDLE createTemp(const WindowsTarget& target, fs::path* tempPath) {
    const std::wstring stem = L"." + target.name.wstring().substr(0, kTempNameKept) + L".vlfs-tmp-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string suffix = tempNameSuffix(nameSeed());  // letters and digits only
        *tempPath = target.directory / (stem + std::wstring(suffix.begin(), suffix.end()));
        const HANDLE handle = CreateFileW(tempPath->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            failWithWindowsError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    errno = EEXIST;
    return INVALID_HANDLE_VALUE;
}

// Writes all `length` bytes at `buffer` to `handle`. False with errno set.
bool writeAll(HANDLE handle, const void* buffer, uint64_t length) {
    const char* next = static_cast<const char*>(buffer);
    while (length > 0) {
        DWORD n = 0;
        if (!WriteFile(handle, next, DWORD(std::min(length, kMaxChunk)), &n, nullptr))
            return failWithWindowsError(GetLastError());
        if (n == 0) {
            errno = EIO;  // no progress and no reason: never loop on it
            return false;
        }
        next += n;
        length -= n;
    }
    return true;
}

// The in-place write for devices and pipes.
bool writeInPlace(const fs::path& path, const void* buffer, uint64_t length) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failWithWindowsError(GetLastError());
    const bool ok = writeAll(handle, buffer, length);
    CloseHandle(handle);
    return ok;
}

// The atomic save of a disk file, or of a name that holds nothing yet.
bool replaceTarget(const WindowsTarget& target, const void* buffer, uint64_t length) {
    fs::path tempPath;
    const HANDLE handle = createTemp(target, &tempPath);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = writeAll(handle, buffer, length);
    if (ok && !FlushFileBuffers(handle)) ok = failWithWindowsError(GetLastError());
    if (!CloseHandle(handle) && ok) ok = failWithWindowsError(GetLastError());
    if (ok && !MoveFileExW(tempPath.c_str(), target.path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = failWithWindowsError(GetLastError());
    }
    if (!ok) {
        // The temporary is this save's own, and nobody else could open it.
        const int error = errno;
        DeleteFileW(tempPath.c_str());
        errno = error;
    }
    return ok;
}

}  // namespace

bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length) {
    // A save that succeeds leaves errno as the caller had it.
    const int saved = errno;
    WindowsTarget target;
    if (!resolveTarget(hostPath, &target)) return false;
    const bool ok = isDevice(target.path) ? writeInPlace(target.path, buffer, length)
                                          : replaceTarget(target, buffer, length);
    if (ok) errno = saved;
    return ok;
}

}  // namespace vlfs_platform
