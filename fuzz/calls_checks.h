// The invariants the call-sequence target checks after every call.
#ifndef VLFS_FUZZ_CALLS_CHECKS_H
#define VLFS_FUZZ_CALLS_CHECKS_H

#include "calls_model.h"
#include "fuzz_support.h"

// The mounted state as plain values, to compare before and after a call.
struct Snapshot {
    bool mounted = false;
    const uint8_t* imageData = nullptr;
    Bytes image;
    FileTable files;
    FileTable virtualFiles;
    bool operator==(const Snapshot& o) const {
        return mounted == o.mounted && imageData == o.imageData && image == o.image && files == o.files &&
               virtualFiles == o.virtualFiles;
    }
};

Snapshot snapshotState();

// The bytes at vlfs_image_data, copied.
Bytes currentImage();

// The library holds what `model` expects: the same files and virtual files
// (bytes and flags), every file reads back whole through
// vlfs_read_entire_file (a virtual one before an image file), no path
// outside the model reads, and every stream is where the model has it: at
// its position, attached to a live entry of the right map or detached, and a
// writable one never to a virtual file.
void checkModel(const Model& model);

// The image handed out: the caller's bytes after an in-place mount until its
// first commit, else the library's own; while `model.synced`, they mount to
// exactly the model's files.
void checkImage(const Model& model);

// Unmounted means no image, no files, no virtual files.
void checkUnmounted();

#endif  // VLFS_FUZZ_CALLS_CHECKS_H
