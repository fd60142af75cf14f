// Whole-file input from the host: how the host tools read a host file whole
// (a file of a directory imaged in memory, an image file) and measure the
// files a walk takes. One implementation per kind of host, chosen by the
// build: host_read.cpp on POSIX hosts (every system call through the table
// of platform/syscalls.h; host_read_posix.h adds the descriptor-level calls
// the streamed image uses), host_read_windows.cpp on Windows (file handles),
// host_read_std.cpp where only the standard library is at hand.
#ifndef VLFS_HOST_HOST_READ_H
#define VLFS_HOST_HOST_READ_H

#include <cstdint>
#include <filesystem>
#include <tuple>
#include <vector>

namespace vlfs_host {

// What tells one version of a file from another: the file itself (its
// volume and its number there, where the host tells them; 0 where it does
// not), its length and the time its content last changed, as the walk saw
// them.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

// True when `a` and `b` are the same version of the same file.
inline bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return std::tie(a.device, a.file, a.size, a.modifiedSeconds, a.modifiedNanoseconds) ==
           std::tie(b.device, b.file, b.size, b.modifiedSeconds, b.modifiedNanoseconds);
}

// Examines the host file `hostPath`, following symbolic links. Returns false
// with errno set when it cannot be examined (ENOENT or ENOTDIR when it or a
// link's target is missing); otherwise true, with `*regular` saying whether
// it is a regular file and, when it is, its identity in `*identity`. Call it
// for every file a walk or a list of files takes.
bool measureHostFile(const std::filesystem::path& hostPath, FileIdentity* identity, bool* regular);

// Replaces `*out` with the whole content of the host file `hostPath`, which
// must be a regular file holding exactly as many bytes as its size says and
// not changing while it is read (and, when `expected` is given, be the file
// it describes). Returns false, leaving `*out` as it was, when `out` is null
// or the file cannot be opened or read whole and unchanged: a directory, a
// pipe, a file that shrinks, grows or is replaced while it is read, a
// pseudo-file of /proc or /sys whose size is not its length. Never pads and
// never cuts. errno then says why: EAGAIN for a file that is not the one
// expected or changed, EISDIR for a directory. Call it for every host file
// taken in.
bool readHostFile(const std::filesystem::path& hostPath, std::vector<uint8_t>* out,
                  const FileIdentity* expected = nullptr);

}  // namespace vlfs_host

#endif  // VLFS_HOST_HOST_READ_H
