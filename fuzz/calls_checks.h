// The invariants the call-sequence target checks after every call.
#ifndef VLFS_FUZZ_CALLS_CHECKS_H
#define VLFS_FUZZ_CALLS_CHECKS_H

#include <vector>

#include "fuzz_support.h"
#include "mounted/handle.h"

// The mounted state as plain values, to compare before and after a call.
struct Snapshot {
    bool mounted = false;
    Bytes image;
    FileTable files;
    FileTable virtualFiles;
    bool operator==(const Snapshot& o) const {
        return mounted == o.mounted && image == o.image && files == o.files && virtualFiles == o.virtualFiles;
    }
};

Snapshot snapshotState();

// Every open handle refers to no file (detached) or to a live entry of
// `files` or `virtualFiles`, and a writable one never to a virtual file.
void checkHandles(const std::vector<VLFSFile*>& open);

// For a state whose last change was packed: the image bytes mount to exactly
// the files of `files` (less one under the empty key, which no mount keeps),
// so no virtual file is in the image unless it was promoted into `files`.
void checkImageHoldsFiles();

// Unmounted means no image, no files, no virtual files.
void checkUnmounted();

#endif  // VLFS_FUZZ_CALLS_CHECKS_H
