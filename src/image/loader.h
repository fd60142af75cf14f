// The one reader of images: checks an image completely and unpacks its files.
#ifndef VLFS_IMAGE_LOADER_H
#define VLFS_IMAGE_LOADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "image/format.h"

namespace vlfs_image {

// Which check rejected an image, in the order the loader makes them.
enum class LoadCheck {
    kNone,
    kNullImage,
    kNullSink,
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
    kOverLimit,             // value: bytes the mount would allocate; limit: the caller's bound
};

// Offsets inside an image. An image lies in memory, so the address space's
// width holds every offset that can pass the checks, and 32-bit targets do
// their arithmetic in single words.
using ImageOffset = size_t;

// Why an image was rejected, with the numbers involved. End offsets beyond
// the address space (2^64 - 1 on a 64-bit host) are reported as 2^64 - 1.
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

// What the loader read, for tools that show an image: the superblock, as far
// as the loader got. The entries read reach the sink (LoadSink::readEntry).
struct LoadReport {
    bool haveSuperblock = false;
    VlFsSuperblock superblock = {};
};

// The superblock's positions turned into bytes: what reading a checked
// file's bytes needs.
struct ImageGeometry {
    ImageOffset clusterLength = 0;
    ImageOffset tableOffset = 0;
    ImageOffset tableEntries = 0;
    ImageOffset dataOffset = 0;
};

// Where the bytes of a checked file lie in the image.
struct FileExtent {
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    // Byte offset of the first cluster; 0 for an empty file.
    ImageOffset offset = 0;
    // True when the bytes are the `size` bytes at `offset` (a chain of
    // consecutive clusters, as the builder writes every file); else they
    // must be gathered along the chain by copyFileBytes.
    bool contiguous = true;
};

// Receives the files of an image as the loader accepts them.
class LoadSink {
public:
    // Called once, before the first addFile, with an upper bound of the
    // number of files to come and the image's geometry, with which
    // copyFileBytes reads a file that addFile receives.
    virtual void expectFiles(size_t count, const ImageGeometry& geometry) = 0;
    // Called for every entry read, in directory order, skipped ones included
    // (their `name` is empty), before its chain is checked: what tools that
    // show an image list. `name` is normalised and valid during the call.
    // Does nothing unless overridden; never called in builds without writing,
    // which have no such tool.
    virtual void readEntry(std::string_view name, uint32_t firstCluster, uint32_t size, uint32_t flags) {
        (void)name, (void)firstCluster, (void)size, (void)flags;
    }
    // Called for each entry that names a file, in directory order, once its
    // whole chain passed the checks. A later entry of the same name replaces
    // an earlier one. `name` is normalised, so at most 239 bytes long (a
    // normal form is never longer than its path). With `inImage` it is the
    // entry's own name field, read in place in the image (every name the
    // builder writes is), and valid as long as the image bytes are; else it
    // is valid during the call only. Allocation failures pass out of the
    // load.
    virtual void addFile(std::string_view name, bool inImage, uint32_t flags, const FileExtent& extent) = 0;

protected:
    // A sink lives where its load is called and is never deleted through
    // this interface.
    ~LoadSink() = default;
};

// The one reader of images. Checks the `length` bytes at `bytes` entry by
// entry, reading them in place and copying nothing, and hands every named
// file to `sink`. Returns true when every check passed, with `*geometry`
// (when given) filled for copyFileBytes. On rejection returns false and,
// when `why` is given, says which check failed; what the sink received is
// then to be thrown away. When `report` is given it receives the
// superblock, if the loader got that far. Builds without writing
// (VLFS_READ_ONLY) leave `why` and `report` untouched. The cost of a
// chain is bounded by the clusters it visits once: a chain that comes back
// to a cluster it passed only repeats bytes already checked.
bool loadFromImageBytes(const void* bytes, uint64_t length, LoadSink* sink, ImageGeometry* geometry = nullptr,
                        LoadFailure* why = nullptr, LoadReport* report = nullptr);

// Copies the `extent.size` bytes of a file whose chain the loader checked
// (one handed to LoadSink::addFile) from the same `image` to `out`,
// following its chain. A chain that loops is copied at the cost of the bytes
// it produces. Call it for files whose extent is not contiguous.
void copyFileBytes(const uint8_t* image, const ImageGeometry& geometry, const FileExtent& extent,
                   uint8_t* out);

// Receives one run of a file's bytes, in place in the image.
using VisitFilePiece = std::function<void(const uint8_t* bytes, uint64_t length)>;

// Hands the bytes of a file that loadFromImageBytes accepted from the same
// `image` to `visit`, in order, as runs of the image: one for a contiguous
// file, else one per stretch of consecutive clusters along its chain (a
// chain that loops is followed for as long as its size asks). Nothing is
// copied; an empty file gives no run. Call it to read a file without
// mounting the image.
void visitFilePieces(const uint8_t* image, const ImageGeometry& geometry, const FileExtent& extent,
                     const VisitFilePiece& visit);

}  // namespace vlfs_image

#endif  // VLFS_IMAGE_LOADER_H
