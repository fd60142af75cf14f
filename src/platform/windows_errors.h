// Windows errors as errno values, so that a failure on Windows reaches the
// caller as it does on every other host (the library's calls report
// through errno, and the tool prints the C library's message for it).
// Windows builds only.
#ifndef VLFS_PLATFORM_WINDOWS_ERRORS_H
#define VLFS_PLATFORM_WINDOWS_ERRORS_H

namespace vlfs_platform {

// Sets errno to the value that stands for the Windows error `error` (as
// GetLastError returns it): ENOENT for a missing file or directory, EACCES
// for a denied or shared one, ENOSPC for a full disk, and so on; EIO for an
// error without a counterpart. Returns false, so that a failing call can end
// with `return failWithWindowsError(GetLastError());`. Call it after every
// failed Windows call whose cause the caller passes on.
bool failWithWindowsError(unsigned long error);

}  // namespace vlfs_platform

#endif  // VLFS_PLATFORM_WINDOWS_ERRORS_H
