// The pieces of the POSIX save, shared by its source files. Every system
// call goes through the table of platform/syscalls.h.
//
// A temporary file is anonymous where the host can make one (Linux's
// O_TMPFILE) and gets a name only once it is complete, right before it is
// renamed over the target; elsewhere it is named from the start. Either name
// is ".<target name>.vlfs-tmp-<12 letters or digits>" (the target's name cut
// to 200 bytes), and a save removes only a temporary it made itself.
#ifndef VLFS_PLATFORM_SAVE_POSIX_H
#define VLFS_PLATFORM_SAVE_POSIX_H

#include <sys/stat.h>

#include <string>

namespace vlfs_platform {

// Where a save goes, as the kernel resolved it.
struct SaveTarget {
    int fd = -1;              // the existing target, open for writing; -1 when there is none yet
    struct stat status = {};  // of `fd`, when it is open
    int dirFd =
        -1;  // the directory holding the file's name; -1 when the name cannot be found (write in place)
    std::string name;  // the file's name in that directory

    SaveTarget() = default;
    SaveTarget(const SaveTarget&) = delete;
    SaveTarget& operator=(const SaveTarget&) = delete;
    ~SaveTarget();
};

// Opens `hostPath` for writing as a plain open would (the kernel follows the
// links and applies its policies; nothing is truncated) and finds the
// directory and name of what it reached. A missing file is not created: the
// directory it would be created in is opened instead, and `fd` stays -1. A
// link to a missing file makes the file, empty, as a plain open would.
// Returns false with errno set when a plain open for writing would fail (a
// zero byte in the path gives EINVAL). Call it once per save, first.
bool openSaveTarget(const std::string& hostPath, SaveTarget* target);

// A temporary file being written for a save, removed when the save gives it
// up, never once it was renamed over the target.
struct SaveTemp {
    int fd = -1;
    int dirFd = -1;    // not owned
    std::string name;  // empty while it has none (anonymous), and once renamed

    SaveTemp() = default;
    SaveTemp(const SaveTemp&) = delete;
    SaveTemp& operator=(const SaveTemp&) = delete;
    ~SaveTemp() { discard(); }
    // Closes the file and removes its name, when it still names this file.
    void discard();
};

// Creates a temporary file in the directory `dirFd` for the file `name`,
// with the permission bits `mode` less the umask. Returns false with errno
// set. Call it once per save that replaces or creates a regular file.
bool createSaveTemp(int dirFd, const std::string& name, mode_t mode, SaveTemp* temp);

// Puts the complete temporary `temp` in the place of `name` in its
// directory (giving it a name first when it has none). Returns false with
// errno set from the rename when that failed; the target is then untouched.
bool commitSaveTemp(SaveTemp* temp, const std::string& name);

}  // namespace vlfs_platform

#endif  // VLFS_PLATFORM_SAVE_POSIX_H
