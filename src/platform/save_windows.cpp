// Host file output on Windows. As on POSIX hosts a save never destroys the
// last good file: the bytes go to a new temporary file beside the target,
// are flushed to the disk (_commit, which is FlushFileBuffers), and only then
// does MoveFileExW put the temporary in the target's place, replacing it
// (MOVEFILE_REPLACE_EXISTING) and returning only once the move is on the disk
// (MOVEFILE_WRITE_THROUGH). A failed save removes its temporary and leaves the
// target as it was.
//
// Temporary files are named ".<target name>.vlfs-tmp-<12 letters or digits>"
// (the name cut to 200 bytes), as on POSIX hosts. A running save holds its
// temporary open without FILE_SHARE_DELETE, so it cannot be deleted; a save
// that succeeds deletes the other temporaries of its target it can, those
// left by a save that was killed. A target that is not a disk file (a device
// such as NUL, a pipe) is written in place.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <system_error>

#include "platform/save.h"

namespace vlfs_platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxTempStem = 200;
const char kTempMarker[] = ".vlfs-tmp-";

// The file a save replaces: a symbolic link is kept and the file it points
// at is replaced instead, as on POSIX hosts.
struct WindowsTarget {
    fs::path path;
    fs::path directory;
    std::string name;
};

// Call it once per save: the target's final path, or false when the path
// cannot be used (a zero byte in it, a link that cannot be followed).
bool resolveTarget(const std::string& hostPath, WindowsTarget* target) {
    if (hostPath.empty() || hostPath.find('\0') != std::string::npos) return false;
    std::error_code error;
    fs::path path(hostPath);
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        path = fs::weakly_canonical(path, error);
        if (error) return false;
    }
    target->path = path;
    target->directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
    target->name = path.filename().string();
    return !target->name.empty();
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

// Twelve letters or digits, different for every call in this process and,
// through the process id and the clock, from other processes'.
std::string uniqueSuffix() {
    static std::atomic<uint64_t> counter{0};
    const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t value = (uint64_t(GetCurrentProcessId()) << 40) ^ (uint64_t(GetTickCount64()) << 16) ^
                     (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix.push_back(kDigits[value % 36]);
        value = value / 36 + uint64_t(i) * 0x2545F4914F6CDD1Dull;
    }
    return suffix;
}

std::string tempStem(const WindowsTarget& target) {
    return "." + target.name.substr(0, kMaxTempStem) + kTempMarker;
}

// Creates a new temporary file beside the target, opened for writing in
// binary mode and shared with no one, and returns its descriptor (-1 on
// failure) and its path.
int createTemp(const WindowsTarget& target, fs::path* tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = target.directory / (tempStem(target) + uniqueSuffix());
        const HANDLE handle = CreateFileW(tempPath->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return -1;
        }
        const int fd = _open_osfhandle(intptr_t(handle), _O_BINARY | _O_WRONLY);
        if (fd < 0) CloseHandle(handle);
        return fd;
    }
    return -1;
}

// Deletes the temporaries of `target` left by saves that were killed; those
// of running saves are open without delete sharing and stay. Call it after a
// save of `target` has succeeded.
void removeStaleTemps(const WindowsTarget& target) {
    const std::string stem = tempStem(target);
    std::error_code error;
    for (fs::directory_iterator it(target.directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() == stem.size() + 12 && name.compare(0, stem.size(), stem) == 0) {
            DeleteFileW(it->path().c_str());
        }
    }
}

// The in-place write for devices and pipes.
bool writeInPlace(const fs::path& path, SaveContent& content) {
    if (!content.prepareInPlace()) return false;
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return false;
    const bool ok = content.writeTo(fd);
    return _close(fd) == 0 && ok;
}

// The content of a save from memory.
class BufferContent : public SaveContent {
public:
    BufferContent(const void* buffer, uint64_t length) : buffer_(buffer), length_(length) {}
    uint64_t size() const override { return length_; }
    bool writeTo(int fd) override { return writeAllBytes(fd, buffer_, length_); }

private:
    const void* buffer_;
    uint64_t length_;
};

}  // namespace

bool writeAllBytes(int fd, const void* buffer, uint64_t length) {
    const char* at = static_cast<const char*>(buffer);
    while (length > 0) {
        const unsigned request = unsigned(std::min<uint64_t>(length, uint64_t(INT_MAX) / 2 + 1));
        const int n = _write(fd, at, request);
        if (n <= 0) return false;
        at += n;
        length -= uint64_t(n);
    }
    return true;
}

bool saveHostFile(const std::string& hostPath, SaveContent& content) {
    WindowsTarget target;
    if (!resolveTarget(hostPath, &target)) return false;
    if (isDevice(target.path)) return writeInPlace(target.path, content);
    fs::path tempPath;
    const int fd = createTemp(target, &tempPath);
    if (fd < 0) return false;
    bool ok = content.writeTo(fd) && _commit(fd) == 0;
    ok = _close(fd) == 0 && ok;
    ok = ok && MoveFileExW(tempPath.c_str(), target.path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileW(tempPath.c_str());
        return false;
    }
    removeStaleTemps(target);
    return true;
}

bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length) {
    BufferContent content(buffer, length);
    return saveHostFile(hostPath, content);
}

}  // namespace vlfs_platform
