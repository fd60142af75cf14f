// Whole-file input from the host: how the host tools read a host file whole
// (a file of a directory imaged in memory, an image file). Files streamed
// into an image file are copied by streamed_image.cpp instead.
// Every system call goes through the table of platform/syscalls.h.
#ifndef VLFS_HOST_HOST_READ_H
#define VLFS_HOST_HOST_READ_H

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vlfs_host {

// What tells one version of a file from another: the file itself, its
// length and the time its content last changed, as the walk saw them.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    struct timespec modified = {};
};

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

// Replaces `*out` with the whole content of the host file `hostPath`, which
// must be a regular file holding exactly as many bytes as its size says and
// not changing while it is read (and, when `expected` is given, be the file
// it describes). Returns false, leaving `*out` as it was, when `out` is null
// or the file cannot be opened or read whole and unchanged: a directory, a
// pipe, a file that shrinks, grows or is replaced while it is read, a
// pseudo-file of /proc or /sys whose size is not its length. Never pads and
// never cuts. Call it for every host file taken in.
bool readHostFile(const std::filesystem::path& hostPath, std::vector<uint8_t>* out,
                  const FileIdentity* expected = nullptr);

}  // namespace vlfs_host

#endif  // VLFS_HOST_HOST_READ_H
