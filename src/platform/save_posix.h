// The pieces of the atomic POSIX save, shared by its three source files.
//
// Temporary files are named ".<target name>.vlfs-tmp-<12 letters or digits>"
// (the name cut to 200 bytes) and are locked with flock while their save runs.
#ifndef VLFS_PLATFORM_SAVE_POSIX_H
#define VLFS_PLATFORM_SAVE_POSIX_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace vlfs_platform {

// The file a save must replace. A symbolic link is kept and the file it
// points at (through any chain of links) is replaced instead.
struct SaveTarget {
    std::string path;       // the final, non-link path
    std::string directory;  // where the temporary file goes; "." for a bare name
    std::string name;       // the last component of `path`
    bool exists = false;
    struct stat status = {};  // valid when `exists`
};

// Follows the chain of links from `hostPath`. Returns false when the path
// holds a zero byte (it would name some other file), the chain loops or cannot
// be read, or the path cannot be examined (as opening it would fail). Call it
// once per save, before anything is created.
bool resolveSaveTarget(const std::string& hostPath, SaveTarget* target);

// Creates and locks a new temporary file for `target`, with mode 0666 less the
// umask, and returns its descriptor (or -1 with errno set) and its path.
int createSaveTemp(const SaveTarget& target, std::string* tempPath);

// Removes the temporary files of `target` that no running save holds. Call
// it after a save of `target` has succeeded.
void removeStaleSaveTemps(const SaveTarget& target);

}  // namespace vlfs_platform

#endif  // VLFS_PLATFORM_SAVE_POSIX_H
