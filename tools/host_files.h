// Reading and writing host files for the tool itself, with the system's
// reason on failure. Images are saved by the library, not here.
#ifndef VLFS_TOOL_HOST_FILES_H
#define VLFS_TOOL_HOST_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlfs_tool {

// Replaces `*out` with the whole content of the host file at `path`: a
// regular file, a block device or a pipe. Returns false with the reason in
// `*cause` (the system's message for a host error) when it cannot.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* cause);

// Writes all `size` bytes to `fd`, resuming after partial writes. Returns
// false with errno set on the first failing write.
bool writeAll(int fd, const uint8_t* data, size_t size);

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_HOST_FILES_H
