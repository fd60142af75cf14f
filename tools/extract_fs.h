// Writing one extracted file below a directory without ever leaving it.
#ifndef VLFS_TOOL_EXTRACT_FS_H
#define VLFS_TOOL_EXTRACT_FS_H

#include <cstdint>
#include <string>

namespace vlfs_tool {

struct ExtractError {
    std::string file;  // the path below the directory that stopped the write
    std::string cause;
};

// Creates the directory `dir` and its missing parents (it may be a symbolic
// link: the user named it) and opens it. Returns its descriptor, or -1 with
// errno set.
int openExtractRoot(const std::string& dir);

// Writes `size` bytes as the file at the image path `path` below the
// directory open as `root`, creating the directories on the way. No
// component is followed when it is a symbolic link, so nothing is written
// outside `root`. An existing file is left alone unless `force`, which
// replaces it (or a link of that name, without following it) by a new file.
// Returns false and fills `*error` (file relative to `root`) on failure; a
// file it created and could not write whole is removed again.
bool writeBelow(int root, const std::string& path, const uint8_t* data, uint64_t size, bool force,
                ExtractError* error);

}  // namespace vlfs_tool

#endif  // VLFS_TOOL_EXTRACT_FS_H
