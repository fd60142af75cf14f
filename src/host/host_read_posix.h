// The descriptor-level reads of POSIX hosts, on which the walk through
// directory descriptors and the streamed image are built. Every system call
// goes through the table of platform/syscalls.h.
#ifndef VLFS_HOST_HOST_READ_POSIX_H
#define VLFS_HOST_HOST_READ_POSIX_H

#include <sys/stat.h>

#include "host/host_read.h"

namespace vlfs_host {

// The identity of the file `status` describes.
FileIdentity identityOf(const struct stat& status);

// Opens the host file `hostPath` for reading without ever waiting (a pipe
// put in a file's place does not block) and returns its descriptor, with its
// status in `*status`; -1 with errno set when it cannot be opened, is not a
// regular file (EISDIR for a directory, EAGAIN for anything else), or is not
// the file `expected` describes (EAGAIN). Call it for every host file read.
int openHostFile(const char* hostPath, const FileIdentity* expected, struct stat* status);

// Call it once the `size` bytes the open host file `fd` was measured at
// were read: true when the file ends right there and still has the identity
// `expected`. Otherwise false with errno EAGAIN (the file grew, or is a
// pseudo-file whose size says nothing of its content) or as the failing
// call set it.
bool endsUnchanged(int fd, const FileIdentity& expected);

}  // namespace vlfs_host

#endif  // VLFS_HOST_HOST_READ_POSIX_H
