// Host file output: the one place where the library stores bytes as a host
// file (image export, and image files written by the host tools). Which
// implementation is built is chosen by the build, not here: save_posix.cpp
// and its neighbours on POSIX hosts, save_windows.cpp on Windows,
// save_std.cpp on any other host that builds the host tooling (the standard
// library alone), save_stdio.cpp on a bare-metal target (whose stdio reaches
// the host by semihosting).
//
// On POSIX hosts a save writes only what a plain open for writing by the
// same user would reach (the kernel resolves the path and applies its
// policies), and never destroys the last good file: the bytes go to a fresh
// temporary file beside the target, reach stable storage, and only then is
// the temporary renamed over the target. A target the saving user does not
// own, or one that cannot be replaced (a device, a pipe, a bind mount, a
// directory that takes no new file), is written in place, after room for
// the new bytes was reserved, so that a full disk leaves it whole. A save
// that fails, or a process killed part-way, leaves the target exactly as it
// was (a killed in-place write excepted), and a save never removes a file it
// did not make. Windows and the standard library's save do the same with the
// calls they have (a temporary beside the target, flushed, then moved over
// it; devices and pipes written in place). On a bare-metal target the file
// is truncated and written in place.
#ifndef VLFS_PLATFORM_SAVE_H
#define VLFS_PLATFORM_SAVE_H

#include <cstdint>
#include <string>

namespace vlfs_platform {

// Stores the `length` bytes at `buffer` (not read when `length` is 0) as the
// whole content of the host file `hostPath`, used as the host understands it.
// Returns true only when every byte reached the file, including errors that
// show only when the file is closed, and then leaves errno as it was; false
// with errno set otherwise. A regular or missing target is replaced
// atomically where the host allows it, keeping its permission bits (never
// set-user-ID or set-group-ID) and group; devices and pipes are written in
// place. Call it for every image saved to the host.
bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length);

// The content of one save, produced when the save asks for it, so that a
// large content can go from its sources to the file without being held whole.
// Saves of such content, and the two calls below, exist on POSIX hosts only:
// they work on file descriptors.
class SaveContent {
public:
    virtual ~SaveContent() = default;
    // Called before the target itself is truncated for an in-place write:
    // content that reads the target must take in what it needs now. Returns
    // false when it cannot (then nothing is written).
    virtual bool prepareInPlace() { return true; }
    // The number of bytes writeTo writes (after prepareInPlace, when that
    // was called): the room reserved before a file is overwritten in place.
    virtual uint64_t size() const = 0;
    // Writes the whole content to the file descriptor `fd` from its current
    // position: a new, empty temporary file, or the target itself (a device,
    // a pipe, a regular file at position 0, cut to size() afterwards) after
    // prepareInPlace. Returns false on any failure.
    virtual bool writeTo(int fd) = 0;
};

// writeHostFile with the content produced by `content`.
bool saveHostFile(const std::string& hostPath, SaveContent& content);

// Writes all `length` bytes at `buffer` to `fd`, resuming after partial
// writes and interruptions. Call it for every write of a save.
bool writeAllBytes(int fd, const void* buffer, uint64_t length);

}  // namespace vlfs_platform

#endif  // VLFS_PLATFORM_SAVE_H
