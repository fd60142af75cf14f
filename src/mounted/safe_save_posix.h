// The atomic save of POSIX hosts. A save never destroys the last good file:
// the bytes go to a fresh temporary file beside the target, reach stable
// storage, and only then is the temporary renamed over the target. A save that
// fails, or a process killed part-way, leaves the target exactly as it was.
//
// Temporary files are named ".<target name>.vlfs-tmp-<12 letters or digits>"
// (the name cut to 200 bytes) and are locked with flock while their save runs.
// A save that succeeds removes the unlocked ones of its own target: those left
// by a save that was killed. Only these pieces use POSIX; builds for other
// targets never compile them.
#ifndef VLFS_MOUNTED_SAFE_SAVE_POSIX_H
#define VLFS_MOUNTED_SAFE_SAVE_POSIX_H

#if defined(__unix__) || defined(__APPLE__)
#define VLFS_POSIX_SAVE 1
#else
#define VLFS_POSIX_SAVE 0
#endif

#if VLFS_POSIX_SAVE
#include <sys/stat.h>

#include <cstdint>
#include <string>

// The file a save must replace. A symbolic link is kept and the file it
// points at (through any chain of links) is replaced instead.
struct SaveTarget {
    std::string path;       // the final, non-link path
    std::string directory;  // where the temporary file goes; "." for a bare name
    std::string name;       // the last component of `path`
    bool exists = false;
    struct stat status = {};  // valid when `exists`
};

// The content of one save, produced when the save asks for it, so that a
// large content can go from its sources to the file without being held whole.
class SaveContent {
public:
    virtual ~SaveContent() = default;
    // Called before the target itself is truncated for an in-place write:
    // content that reads the target must take in what it needs now. Returns
    // false when it cannot (then nothing is written).
    virtual bool prepareInPlace() { return true; }
    // Writes the whole content to `fd`: a new, empty temporary file, or the
    // truncated target (a device, a pipe) after prepareInPlace. Returns false
    // on any failure.
    virtual bool writeTo(int fd) = 0;
};

// writeHostFile on POSIX hosts: the atomic save for a regular or missing
// target, an in-place write for devices and pipes.
bool saveHostFile(const std::string& hostPath, const void* buffer, uint64_t length);

// The same save with the content produced by `content`.
bool saveHostFile(const std::string& hostPath, SaveContent& content);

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

// Writes all `length` bytes at `buffer` to `fd`, resuming after partial
// writes and interruptions. Call it for every write of a save.
bool writeAllBytes(int fd, const void* buffer, uint64_t length);
#endif

#endif  // VLFS_MOUNTED_SAFE_SAVE_POSIX_H
