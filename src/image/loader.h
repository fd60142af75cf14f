// The one reader of images: checks an image completely and unpacks its files.
#ifndef VLFS_IMAGE_LOADER_H
#define VLFS_IMAGE_LOADER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/format.h"
#include "mounted/state.h"

namespace vlfs_image {

// Which check rejected an image, in the order the loader makes them.
enum class LoadCheck {
    kNone,
    kNullImage,
    kNullState,
    kTooShort,              // value: length; limit: 68
    kBadMagic,              // value: index of the first differing magic byte
    kBadVersion,            // value: version
    kZeroBlockSize,         //
    kZeroBlocksPerCluster,  //
    kTableOutside,          // value: end of the table region; limit: image length
    kDirectoryOutside,      // value: end of the directory region; limit: image length
    kDataOutside,           // value: data offset; limit: image length
    kTableTooShort,         // value: whole table entries; limit: clusterCount + 2
    kEntryOutside,          // entry; value: end of the entry; limit: image length
    kClusterTooLow,         // entry, name, cluster, copied, size
    kClusterOutsideTable,   // ... and limit: number of table entries
    kClusterOutsideImage,   // ... value: end of the cluster's bytes; limit: image length
    kChainEnds,             // ... value: the link found (0 or end of chain)
    kFileTooLarge,          // entry, name, size: its bytes cannot be allocated
};

// Why an image was rejected, with the numbers involved. End offsets that
// would pass 2^64 - 1 are reported as 2^64 - 1.
struct LoadFailure {
    LoadCheck check = LoadCheck::kNone;
    uint64_t entry = 0;  // directory entry index, for the per-entry checks
    std::string name;    // its normalised name
    uint64_t cluster = 0;
    uint64_t copied = 0;  // bytes of the file read before the failing cluster
    uint64_t size = 0;    // the file's size
    uint64_t value = 0;
    uint64_t limit = 0;
};

// One directory entry as the loader read it.
struct EntryReport {
    std::string name;  // normalised; empty when the entry names no file and is skipped
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};

// What the loader read, for tools that show an image. Filled as far as the
// loader got: on rejection it ends with the entry that failed.
struct LoadReport {
    bool haveSuperblock = false;
    VlFsSuperblock superblock = {};
    std::vector<EntryReport> entries;  // in directory order, skipped ones included
};

// Checks the `length` bytes at `bytes` and, only when every check passes,
// fills `*state` (mounted, a copy of the bytes as its image, one file per
// named entry, a later entry winning over an earlier one of the same name)
// and returns true. On rejection returns false, leaves `*state` untouched and,
// when `why` is given, says which check failed. When `report` is given it
// receives the superblock and entries read. A file whose bytes cannot be
// allocated rejects the image; other allocation failures pass out.
bool loadFromImageBytes(const void* bytes, uint64_t length, MountedState* state, LoadFailure* why = nullptr,
                        LoadReport* report = nullptr);

// A run of a file's bytes inside the image being read.
struct FilePiece {
    const uint8_t* data;
    uint64_t length;
};

// Called once per file a mount would serve, in directory order, with its
// bytes as runs of the image (adjacent clusters joined into one run).
// Returning false stops the visit.
using VisitImageFile = std::function<bool(const std::string& name, uint32_t flags, uint32_t size,
                                          const std::vector<FilePiece>& pieces)>;

// Makes every check loadFromImageBytes makes over the `length` bytes at
// `bytes`, copying nothing, and only when every check passes hands each file
// a mount would serve (the last entry of each name) to `visit`, its runs
// pointing into `bytes`. Returns false when a check fails (with `why` and
// `report` filled as by loadFromImageBytes) or `visit` stopped. Call it to
// read files of an image without mounting it.
bool visitImageFiles(const void* bytes, uint64_t length, const VisitImageFile& visit,
                     LoadFailure* why = nullptr, LoadReport* report = nullptr);

}  // namespace vlfs_image

#endif  // VLFS_IMAGE_LOADER_H
