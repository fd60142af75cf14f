/*
 * Turns a Windows error code into the nearest errno value and returns false, so that a failing
 * call can return its result directly.
 */
#include "platform/windows_errors.h"

#include <windows.h>

#include <cerrno>

namespace vlfs_platform {

bool failWithWindowsError(unsigned long error) {
    struct Pair {
        unsigned long windows;
        int posix;
    };
    static const Pair kPairs[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_DRIVE, ENOENT},
        {ERROR_BAD_NETPATH, ENOENT},
        {ERROR_BAD_NET_NAME, ENOENT},
        {ERROR_INVALID_NAME, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EACCES},
        {ERROR_LOCK_VIOLATION, EACCES},
        {ERROR_WRITE_PROTECT, EROFS},
        {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_INVALID_PARAMETER, EINVAL},
        {ERROR_DIRECTORY, ENOTDIR},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_NOT_SAME_DEVICE, EXDEV},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
        {ERROR_BROKEN_PIPE, EPIPE},
        {ERROR_NO_DATA, EPIPE},
        {ERROR_PIPE_BUSY, EAGAIN},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
        {ERROR_NOT_SUPPORTED, ENOTSUP},
    };
    // EIO stands for any code not in the table; a match overwrites it, and since each code appears
    // at most once, the order of the pairs does not matter.
    errno = EIO;
    for (const Pair& pair : kPairs) {
        if (pair.windows == error) errno = pair.posix;
    }
    return false;
}

}  // namespace vlfs_platform
