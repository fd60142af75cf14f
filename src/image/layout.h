// The one writer of images. The builder of the host interface and the repack
// of the mounted file system both describe their files as ImageFile views and
// hand them here, so every image comes from the same layout code.
#ifndef VLFS_IMAGE_LAYOUT_H
#define VLFS_IMAGE_LAYOUT_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "image/format.h"

namespace vlfs_image {

// A file to be written, borrowed from the caller for the duration of one
// writeImage call.
struct ImageFile {
    std::string_view path;
    const uint8_t* data;  // may be null when size is 0
    uint64_t size;
    uint32_t flags;
    size_t source = 0;    // the caller's own index of the file, carried through the sort
    uint64_t offset = 0;  // set by writeImage: where the file's bytes begin in the image (0 when empty)
    uint64_t entry = 0;   // set by writeImage: where its directory entry, the name first, lies
    // Working state of the sort into image order; callers leave it.
    uint64_t sortKey = 0;  // 8 of the path's bytes, big-endian, zero-padded
};

// Where an image's regions lie; a function of its files' sizes and count.
struct ImagePlan {
    uint32_t allocTableBlocks;
    uint32_t directoryBlocks;
    uint32_t dataStart;  // block of cluster 2
    uint32_t clusterCount;
    uint64_t totalBytes;
    // The head (superblock, allocation table, directory) ends here and the
    // first file's clusters begin.
    uint64_t dataOffset() const { return uint64_t(dataStart) * kBlockSize; }
};

// The bytes a file of `size` bytes occupies in the data region: whole
// clusters. Files follow one another in image order from dataOffset().
uint64_t clusterBytes(uint64_t size);

// Why planImage refused a list of files.
enum class PlanProblem {
    kNone,
    kPathTooLong,      // a path holds 240 bytes or more
    kFileTooLarge,     // a file holds 4 GiB or more
    kTooManyClusters,  // the files need more clusters, blocks or entries than 32-bit fields number
};

// What planImage found wrong, and with which file (its `source`).
struct PlanFailure {
    PlanProblem problem = PlanProblem::kNone;
    size_t source = 0;
};

// The check planImage makes of each file: a path of `pathBytes` bytes and
// `size` bytes of content. Call it to learn before a change whether a file
// can be stored at all.
PlanProblem checkImageFile(size_t pathBytes, uint64_t size);

// Checks `files` against the format's limits, sorts them into image order and
// fills `*plan`. Returns false, leaving `files` in their order, when a path
// holds 240 bytes or more, a file holds 4 GiB or more, or the files need more
// clusters (or blocks) than 32-bit fields can number. Reads paths and sizes
// only: call it, then appendImageHead, where the contents are written
// elsewhere (straight into a host file).
// When `why` is given it says which limit a refused list passed.
bool planImage(std::vector<ImageFile>& files, ImagePlan* plan, PlanFailure* why = nullptr);

// Appends the image's first plan.dataOffset() bytes to `*out`: superblock,
// allocation table and directory of `files` as planImage ordered them, then
// zeros up to the first cluster. Each file gets the offset of its entry.
void appendImageHead(const ImagePlan& plan, std::vector<ImageFile>& files, std::vector<uint8_t>* out);

// Lays out `files` as a complete image into `*out`. `files` is reordered into
// image order, and each gets the offset of its bytes in the new image.
// Returns false, leaving `*out` (and `*spare`) untouched, when `out` is null,
// a path holds 240 bytes or more, a file holds 4 GiB or more, or the files
// need more clusters (or blocks) than 32-bit fields can number. Call this
// from every place that produces image bytes.
//
// `spare`, when given, is storage to build into: the new image goes into its
// pages when they are enough and not more than twice enough (no fresh page
// is touched), else it is freed before fresh storage is taken, so no more
// than two images are ever held. On success `*spare` receives the storage of
// the image `*out` held before, bytes intact, so the files may be read from
// it. Without a spare the new image may reuse the storage of `*out`: the
// files must not lie there.
bool writeImage(std::vector<ImageFile>& files, std::vector<uint8_t>* out,
                std::vector<uint8_t>* spare = nullptr);

}  // namespace vlfs_image

#endif  // VLFS_IMAGE_LAYOUT_H
