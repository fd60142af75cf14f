// The walk of a host directory being imaged, shared by the builder that holds
// the image in memory and the one that streams it into a host file, so both
// take the same files under the same names. On POSIX hosts the walk goes
// through directory descriptors (one path lookup per name, not per full
// path; tree_walk.cpp), its system calls through the table of
// platform/syscalls.h; elsewhere it goes through std::filesystem
// (tree_walk_std.cpp), by the same rules.
#ifndef VLFS_HOST_TREE_WALK_H
#define VLFS_HOST_TREE_WALK_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/host_read.h"
#include "vlfs_host.hpp"

namespace vlfs_host {

// A regular file the walk takes.
struct WalkedFile {
    const std::string& hostPath;  // the root as given, then the names below it
    std::string imagePath;        // normalised; a link's is its target's path below the root
    FileIdentity identity;        // as the walk measured it; its size is the file's
};

// Called once per regular file taken. Returning false stops the walk.
using TakeTreeFile = std::function<bool(WalkedFile& file)>;

// Visits every regular file below the host directory `root`, depth first in
// directory order (a symbolic link to a file counts; links to directories are
// not followed), leaving out what `selection` excludes without entering an
// excluded directory; with a selection that lists its files, visits those
// instead, in list order, each once. The descriptor walk keeps a bounded
// number of directories open and uses memory linear in the depth of the
// tree, whatever that depth; the std::filesystem walk holds one open
// directory per level, on the heap, so that neither recurses. Returns false
// when `root` is missing or not a directory, a file vanished before it could
// be measured, a directory was moved while it was walked (errno EAGAIN), a
// listed file is refused (see vlfs::check_directory_selection), or `take`
// stopped the walk. A directory that cannot be opened or read, or a link
// that cannot be followed for a reason other than a missing target, throws
// std::filesystem::filesystem_error; so does a link leading outside the root
// when `selection` refuses those (see vlfs::DirectorySelection). Call it
// once per directory imaged.
bool walkImageTree(const std::string& root, const TakeTreeFile& take,
                   const vlfs::DirectorySelection& selection = vlfs::DirectorySelection());

}  // namespace vlfs_host

#endif  // VLFS_HOST_TREE_WALK_H
