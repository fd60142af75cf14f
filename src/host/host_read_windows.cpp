// Whole-file input on Windows, through file handles. A file's identity is
// its volume's serial number, its file index there, its size and its last
// write time, all read from the open handle. Files are opened sharing
// reading, writing and deletion with everyone, as a POSIX host's open
// leaves a file to others, and never in a way that could wait: an open of a
// busy pipe fails at once.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "host/host_read.h"
#include "platform/windows_errors.h"

namespace vlfs_host {

namespace {

using vlfs_platform::failWithWindowsError;

// Largest single read request; ReadFile counts in 32 bits.
constexpr DWORD kMaxRead = DWORD(1) << 30;

// Closes the handle it holds when it goes out of scope.
struct HandleCloser {
    HANDLE handle;
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
    ~HandleCloser() { CloseHandle(handle); }
};

// Opens the existing file or directory `hostPath` (following links) for
// `access`, or returns INVALID_HANDLE_VALUE with errno set.
HANDLE openExisting(const std::filesystem::path& hostPath, DWORD access) {
    // A zero byte would cut the name short and reach some other file.
    if (hostPath.native().find(L'\0') != std::wstring::npos) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle =
        CreateFileW(hostPath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) failWithWindowsError(GetLastError());
    return handle;
}

// What the open `handle` is: its identity, and whether it is a regular file
// (a disk file, not a directory) or a directory. False with errno set when
// Windows cannot tell.
bool examine(HANDLE handle, FileIdentity* identity, bool* regular, bool* directory) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return failWithWindowsError(GetLastError());
    *directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    *regular = !*directory && GetFileType(handle) == FILE_TYPE_DISK;
    identity->device = info.dwVolumeSerialNumber;
    identity->file = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity->size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // 100-nanosecond ticks since 1601.
    const uint64_t ticks =
        uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    identity->modifiedSeconds = int64_t(ticks / 10000000);
    identity->modifiedNanoseconds = int64_t(ticks % 10000000) * 100;
    return true;
}

// Reads up to `length` bytes into `buffer`, storing the count in `*read`
// (0 at the end of the file). False with errno set on a failed read.
bool readSome(HANDLE handle, uint8_t* buffer, size_t length, size_t* read) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer, DWORD(std::min<size_t>(length, kMaxRead)), &n, nullptr))
        return failWithWindowsError(GetLastError());
    *read = n;
    return true;
}

}  // namespace

bool measureHostFile(const std::filesystem::path& hostPath, FileIdentity* identity, bool* regular) {
    const HANDLE handle = openExisting(hostPath, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const HandleCloser closer{handle};
    bool directory = false;
    FileIdentity measured;
    if (!examine(handle, &measured, regular, &directory)) return false;
    if (*regular) *identity = measured;
    return true;
}

bool readHostFile(const std::filesystem::path& hostPath, std::vector<uint8_t>* out,
                  const FileIdentity* expected) {
    if (out == nullptr) return false;
    const HANDLE handle = openExisting(hostPath, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const HandleCloser closer{handle};
    FileIdentity measured;
    bool regular = false, directory = false;
    if (!examine(handle, &measured, &regular, &directory)) return false;
    if (!regular || (expected != nullptr && !sameIdentity(measured, *expected))) {
        errno = directory ? EISDIR : EAGAIN;
        return false;
    }
    // A size this host cannot address is cut here, and the check that the
    // file ends where it was measured to end refuses the file.
    std::vector<uint8_t> data(static_cast<size_t>(measured.size));
    for (size_t done = 0; done < data.size();) {
        size_t n = 0;
        if (!readSome(handle, data.data() + done, data.size() - done, &n)) return false;
        if (n == 0) {
            errno = EAGAIN;  // shrank while it was read
            return false;
        }
        done += n;
    }
    uint8_t extra;
    size_t n = 0;
    if (!readSome(handle, &extra, 1, &n)) return false;
    FileIdentity now;
    if (!examine(handle, &now, &regular, &directory)) return false;
    if (n != 0 || !sameIdentity(now, measured)) {
        errno = EAGAIN;  // grew, or was written to
        return false;
    }
    out->swap(data);
    return true;
}

}  // namespace vlfs_host
