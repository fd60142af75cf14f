// The one mounted file system: the records that hold files in memory, the
// global state every flat-interface call works on, and the bookkeeping that
// keeps open streams from outliving the files they point at.
#ifndef VLFS_MOUNTED_STATE_H
#define VLFS_MOUNTED_STATE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// One file in memory. `flags` travels unchanged between the image and here.
struct MountedFile {
    std::vector<uint8_t> data;
    uint32_t flags = 0;
};

// Keyed by normalised path. Node-based, so a MountedFile never moves while
// its entry exists: open streams rely on that.
using FileMap = std::unordered_map<std::string, MountedFile>;

struct MountedState {
    bool mounted = false;
    bool dirty = false;          // `files` changed since `image` was last rebuilt
    std::vector<uint8_t> image;  // the bytes handed out; empty while unmounted
    FileMap files;               // the image's files
    FileMap virtualFiles;        // run-time files, never packed; looked up first
    // Storage of the image before the current one, which the next repack
    // builds into so that it touches no fresh pages; never read as an image.
    std::vector<uint8_t> spareImage;
};

// Defined in state.cpp; constructed before any call can reach it.
extern MountedState gState;

// Call before an entry of `files` or `virtualFiles` is erased: every open
// stream on `file` loses its file and takes the "no file" paths from then on.
void detachHandles(const MountedFile* file);

// Call before the whole state is replaced (mount, unmount).
void detachAllHandles();

#endif  // VLFS_MOUNTED_STATE_H
