// Whole-file output to the host: the one place where the library stores bytes
// as a host file (image export and image files written by the host tools).
#ifndef VLFS_MOUNTED_HOST_WRITE_H
#define VLFS_MOUNTED_HOST_WRITE_H

#include <cstdint>
#include <string>

// Stores the `length` bytes at `buffer` (not read when `length` is 0) as the
// whole content of the host file `hostPath`, used as the host understands it.
// Returns true only when every byte reached the file, including errors that
// show only when the file is closed. On POSIX hosts a regular or missing
// target is replaced atomically (see safe_save_posix.h), so a failed save
// leaves the earlier file as it was; other targets and other hosts are
// truncated and written in place. Call it for every image saved to the host.
bool writeHostFile(const std::string& hostPath, const void* buffer, uint64_t length);

#endif  // VLFS_MOUNTED_HOST_WRITE_H
