// The one mounted file system: the records that hold files in memory, the
// global state every flat-interface call works on, and the bookkeeping that
// keeps open streams from outliving the files they point at.
#ifndef VLFS_MOUNTED_STATE_H
#define VLFS_MOUNTED_STATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mounted/file_map.h"

// Whether a repack keeps the storage of the image it replaced, to build the
// next image into. On a host with virtual memory that saves the page faults
// of fresh storage on every commit; on a target without it the spare is a
// whole image of RAM held for nothing, so it is off there by default.
#ifndef VLFS_SPARE_IMAGE
#if defined(__unix__) || defined(__APPLE__) || defined(_WIN32)
#define VLFS_SPARE_IMAGE 1
#else
#define VLFS_SPARE_IMAGE 0
#endif
#endif

namespace vlfs_mounted {

// A mounted image and its files.
struct MountedState {
    bool dirty = false;  // `files` changed since the image was last rebuilt
    // The image handed out by vlfs_image_data: the bytes of `image`, or the
    // caller's own for an in-place mount until its first commit. File views
    // point into it.
    const uint8_t* imageData = nullptr;
    uint64_t imageSize = 0;
    std::vector<uint8_t> image;  // storage of an image the library made or copied
    FileMap files;               // the image's files
    FileMap virtualFiles;        // run-time files, never packed; looked up first
    // Storage of the image before the current one, which the next repack
    // builds into so that it touches no fresh pages; never read as an image.
    // Kept only where VLFS_SPARE_IMAGE is 1. The member exists in every
    // build: the setting is the library's own, and code compiled apart from
    // it (tests, tools) must see the same layout.
    std::vector<uint8_t> spareImage;
};

// The mounted state, or null while nothing is mounted. A plain pointer, so
// that it is set before any code runs: a program's own static constructors
// may mount before this library's would have run, and a mount is never
// undone by the library's start-up.
extern MountedState* gState;

// The largest number of bytes a mount may allocate for the image and the
// files it must copy; set by vlfs_set_mount_limit, SIZE_MAX when unbounded.
extern size_t gMountLimit;

// Checks the `size` bytes at `data` and, when they are a valid image within
// gMountLimit, fills `*state` with it and its files: views into the image,
// except files whose clusters are not one run, which are copied. With
// `inPlace` the image is served from `data` itself, else from a copy in
// `state->image`. Returns false, leaving `*state` as it was, otherwise. Call
// it from the mounting calls only.
bool loadMountedState(const void* data, uint64_t size, bool inPlace, MountedState* state);

// Call before an entry of `files` or `virtualFiles` is erased: every open
// stream on `file` loses its file and takes the "no file" paths from then on.
void detachHandles(const MountedFile* file);

// Call before the whole state is replaced (mount, unmount).
void detachAllHandles();

}  // namespace vlfs_mounted

#endif  // VLFS_MOUNTED_STATE_H
