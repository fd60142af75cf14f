#include "image/loader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "image/format.h"
#include "image/path.h"

namespace vlfs_image {

namespace {

#ifndef VLFS_READ_ONLY
#define VLFS_READ_ONLY 0
#endif
// Builds without writing have no tool that shows why an image failed, and
// spare the code that says it.
constexpr bool kReports = !VLFS_READ_ONLY;

constexpr ImageOffset kMaxOffset = std::numeric_limits<ImageOffset>::max();

// Saturating arithmetic: a result beyond the address space lies beyond every
// image in memory, and so fails the same checks as its exact value would.
ImageOffset addSat(ImageOffset a, ImageOffset b) { return a > kMaxOffset - b ? kMaxOffset : a + b; }
ImageOffset mulSat(ImageOffset a, ImageOffset b) {
#if defined(__GNUC__)
    // One widening multiply, where a division would be a library call on
    // cores without a divider.
    ImageOffset product;
    return __builtin_mul_overflow(a, b, &product) ? kMaxOffset : product;
#else
    return a != 0 && b > kMaxOffset / a ? kMaxOffset : a * b;
#endif
}

// A saturated offset as the failure report gives it.
uint64_t reported(ImageOffset value) {
    return value == kMaxOffset ? std::numeric_limits<uint64_t>::max() : uint64_t(value);
}

// The caller's image bytes, read in place: the loader checks and copies from
// them, never from the copy it keeps.
struct ImageView {
    const uint8_t* data;
    ImageOffset size;
};

// The fields of a directory entry after its name.
struct EntryFields {
    uint32_t firstCluster;
    uint32_t size;
    uint32_t flags;
};

class Loader {
public:
    Loader(ImageView image, LoadFailure* why, LoadReport* report)
        : image_(image), why_(why), report_(report) {}

    bool checkSuperblock(ImageGeometry* g, ImageOffset* directoryOffset, uint32_t* fileCount);
    // Decodes and checks entry `index`, and hands a named one to `sink`.
    // Call it for every entry, in directory order.
    bool checkEntry(const ImageGeometry& g, ImageOffset directoryOffset, ImageOffset entriesInImage,
                    uint32_t index, LoadSink* sink);

    // Working storage for a name that is not in normal form.
    char normalised[kNameSize - 1] = {};

private:
    // Null unless the caller asked why; always null where reports are left
    // out, so that the compiler drops the code that fills them.
    LoadFailure* why() const { return kReports ? why_ : nullptr; }
    bool fail(LoadCheck check, uint64_t value = 0, uint64_t limit = 0) {
        if (why() != nullptr) {
            why()->check = check;
            why()->value = value;
            why()->limit = limit;
        }
        return false;
    }
    bool checkChain(const ImageGeometry& g, const EntryFields& e, FileExtent* extent);

    const ImageView image_;
    LoadFailure* const why_;
    LoadReport* const report_;
};

bool Loader::checkSuperblock(ImageGeometry* g, ImageOffset* directoryOffset, uint32_t* fileCount) {
    // The caller checked the length. The checks read the fields in place;
    // only the report needs the superblock whole.
    const uint8_t* sb = image_.data;
    const ImageOffset length = image_.size;
    if (kReports && report_ != nullptr) {
        report_->haveSuperblock = true;
        decodeSuperblock(sb, &report_->superblock);
    }
    auto field = [sb](size_t offset) { return load32(sb + offset); };
    if (std::memcmp(sb, kMagic, sizeof kMagic) != 0) {
        // The report gives the first byte that differs.
        size_t i = 0;
        while (i < sizeof kMagic && sb[i] == uint8_t(kMagic[i])) ++i;
        return fail(LoadCheck::kBadMagic, i);
    }
    const uint32_t version = field(offsetof(VlFsSuperblock, version));
    if (version != kVersion) return fail(LoadCheck::kBadVersion, version, kVersion);
    const ImageOffset block = field(offsetof(VlFsSuperblock, blockSize));
    if (block == 0) return fail(LoadCheck::kZeroBlockSize);
    // The six counts of blocks from blocksPerCluster to dataStart lie in
    // consecutive words: one loop turns them all into bytes. With a block
    // size above zero, only a zero count gives zero bytes.
    enum { kCluster, kTableStart, kTableLength, kDirectoryStart, kDirectoryLength, kDataStart, kSpans };
    ImageOffset bytes[kSpans];
    for (size_t i = 0; i < kSpans; ++i) {
        bytes[i] = mulSat(block, field(offsetof(VlFsSuperblock, blocksPerCluster) + 4 * i));
    }
    if (bytes[kCluster] == 0) return fail(LoadCheck::kZeroBlocksPerCluster);
    g->clusterLength = bytes[kCluster];
    g->tableOffset = bytes[kTableStart];
    const ImageOffset tableLength = bytes[kTableLength];
    *directoryOffset = bytes[kDirectoryStart];
    const ImageOffset directoryLength = bytes[kDirectoryLength];
    g->dataOffset = bytes[kDataStart];

    const ImageOffset tableEnd = addSat(g->tableOffset, tableLength);
    if (tableEnd > length) return fail(LoadCheck::kTableOutside, reported(tableEnd), length);
    const ImageOffset directoryEnd = addSat(*directoryOffset, directoryLength);
    if (directoryEnd > length) return fail(LoadCheck::kDirectoryOutside, reported(directoryEnd), length);
    if (g->dataOffset > length) return fail(LoadCheck::kDataOutside, reported(g->dataOffset), length);
    g->tableEntries = tableLength / 4;
    const uint32_t clusterCount = field(offsetof(VlFsSuperblock, clusterCount));
    // tableEntries < clusterCount + 2, without a sum that could wrap.
    if (g->tableEntries < 2 || g->tableEntries - 2 < clusterCount) {
        return fail(LoadCheck::kTableTooShort, g->tableEntries, uint64_t(clusterCount) + 2);
    }
    *fileCount = field(offsetof(VlFsSuperblock, fileCount));
    return true;
}

// Reads the link stored for `cluster`, which the caller checked lies below
// the number of table entries.
uint32_t linkOf(const uint8_t* image, const ImageGeometry& g, uint32_t cluster) {
    return load32(image + g.tableOffset + 4 * ImageOffset(cluster));
}

// Checks the whole chain of `e` without copying: every cluster inside the
// table and the image, and no chain ending before `e.size` bytes. A chain
// that loops would read its clusters again as its size asks; Brent's cycle
// search (a marked cluster, moved up to the current one after 1, 2, 4, 8, ...
// steps) notices the first cluster met twice, and from there on every
// cluster and link is one already checked, so the walk stops. Its cost is at
// most three steps per distinct cluster of the chain.
bool Loader::checkChain(const ImageGeometry& g, const EntryFields& e, FileExtent* extent) {
    const ImageOffset length = image_.size;
    // The superblock check placed the data offset inside the image, so a
    // cluster's bytes lie inside when they fit in the room after it: no sum
    // that could wrap.
    const ImageOffset room = length - g.dataOffset;
    uint32_t cluster = e.firstCluster;
    uint32_t remaining = e.size;
    uint32_t tortoise = cluster;
    uint32_t steps = 0;
    extent->firstCluster = e.firstCluster;
    extent->size = e.size;
    extent->contiguous = true;
    extent->offset = 0;
    while (remaining != 0) {
        if (why() != nullptr) {
            why()->cluster = cluster;
            why()->copied = e.size - remaining;
        }
        if (cluster < kFirstCluster) return fail(LoadCheck::kClusterTooLow);
        if (cluster >= g.tableEntries) return fail(LoadCheck::kClusterOutsideTable, cluster, g.tableEntries);
        const uint32_t n = remaining < g.clusterLength ? remaining : uint32_t(g.clusterLength);
        const ImageOffset skip = mulSat(cluster - kFirstCluster, g.clusterLength);
        if (skip > room || n > room - skip) {
            return fail(LoadCheck::kClusterOutsideImage, reported(addSat(addSat(g.dataOffset, skip), n)),
                        length);
        }
        if (remaining == e.size) extent->offset = g.dataOffset + skip;
        remaining -= n;
        if (remaining == 0) break;
        const uint32_t next = linkOf(image_.data, g, cluster);
        if (next == 0 || next == kEndOfChain) {
            if (why() != nullptr) why()->copied = e.size - remaining;
            return fail(LoadCheck::kChainEnds, next);
        }
        if (next != cluster + 1) extent->contiguous = false;
        cluster = next;
        if (cluster == tortoise) break;  // a loop: the rest repeats checked clusters
        ++steps;
        if ((steps & (steps - 1)) == 0) tortoise = cluster;
    }
    if (e.size > kLongestInMemory) return fail(LoadCheck::kFileTooLarge);
    return true;
}

bool Loader::checkEntry(const ImageGeometry& g, ImageOffset directoryOffset, ImageOffset entriesInImage,
                        uint32_t index, LoadSink* sink) {
    if (why() != nullptr) why()->entry = index;
    if (index >= entriesInImage) {
        // The first entry past them: its start still lies inside the image.
        const ImageOffset end = addSat(directoryOffset + ImageOffset(index) * kEntrySize, kEntrySize);
        return fail(LoadCheck::kEntryOutside, reported(end), image_.size);
    }
    // Read in place, name included: only a name out of normal form is copied.
    const uint8_t* entry = image_.data + directoryOffset + ImageOffset(index) * kEntrySize;
    const EntryFields e{load32(entry + offsetof(VlFsDirectoryEntry, firstCluster)),
                        load32(entry + offsetof(VlFsDirectoryEntry, size)),
                        load32(entry + offsetof(VlFsDirectoryEntry, flags))};
    // The name ends at its first zero byte, and after 239 bytes at the latest.
    const char* raw = reinterpret_cast<const char*>(entry);
    size_t rawLength = 0;
    while (rawLength < kNameSize - 1 && raw[rawLength] != 0) ++rawLength;
    std::string_view name(raw, rawLength);
    const bool inImage = isNormalPath(name);
    if (!inImage) name = std::string_view(normalised, normalizePathTo(name, normalised));
    if (kReports) sink->readEntry(name, e.firstCluster, e.size, e.flags);
    if (name.empty()) return true;
    FileExtent extent;
    if (!checkChain(g, e, &extent)) {
        if (why() != nullptr) {
            why()->name.assign(name.data(), name.size());
            why()->size = e.size;
        }
        return false;
    }
    sink->addFile(name, inImage, e.flags, extent);
    return true;
}

}  // namespace

bool loadFromImageBytes(const void* bytes, uint64_t length, LoadSink* sink, ImageGeometry* geometry,
                        LoadFailure* why, LoadReport* report) {
    if (!kReports) why = nullptr;
    auto reject = [why](LoadCheck check, uint64_t value = 0, uint64_t limit = 0) {
        if (why != nullptr) {
            *why = LoadFailure();
            why->check = check;
            why->value = value;
            why->limit = limit;
        }
        return false;
    };
    if (bytes == nullptr) return reject(LoadCheck::kNullImage);
    if (sink == nullptr) return reject(LoadCheck::kNullSink);
    if (length < sizeof(VlFsSuperblock)) return reject(LoadCheck::kTooShort, length, sizeof(VlFsSuperblock));
    if (length > kLongestInMemory) return reject(LoadCheck::kFileTooLarge, length);
    if (why != nullptr) *why = LoadFailure();
    Loader loader(ImageView{static_cast<const uint8_t*>(bytes), ImageOffset(length)}, why, report);
    ImageGeometry g;
    ImageOffset directoryOffset = 0;
    uint32_t fileCount = 0;
    if (!loader.checkSuperblock(&g, &directoryOffset, &fileCount)) return false;
    // Entries must lie inside the image, so its length bounds the count a
    // forged superblock may claim. Entry i lies inside exactly when i is
    // below this count.
    const ImageOffset entriesInImage = (ImageOffset(length) - directoryOffset) / kEntrySize;
    {
        // The sink gets a copy: the loader's own then never escapes, and the
        // compiler keeps it out of memory across the sink's calls.
        const ImageGeometry given = g;
        sink->expectFiles(std::min<size_t>(fileCount, entriesInImage), given);
    }
    for (uint32_t i = 0; i < fileCount; ++i) {
        if (!loader.checkEntry(g, directoryOffset, entriesInImage, i, sink)) return false;
    }
    if (geometry != nullptr) *geometry = g;
    return true;
}

void copyFileBytes(const uint8_t* image, const ImageGeometry& g, const FileExtent& extent, uint8_t* out) {
    uint32_t cluster = extent.firstCluster;
    uint32_t remaining = extent.size;
    // Brent's cycle search, as the loader's check makes it; `tortoiseAt` is
    // where the marked cluster's bytes went.
    uint32_t tortoise = cluster;
    const uint8_t* tortoiseAt = out;
    uint32_t steps = 0;
    while (remaining != 0) {
        const uint32_t n = remaining < g.clusterLength ? remaining : uint32_t(g.clusterLength);
        std::memcpy(out, image + g.dataOffset + (cluster - kFirstCluster) * g.clusterLength, n);
        out += n;
        remaining -= n;
        if (remaining == 0) return;
        cluster = linkOf(image, g, cluster);
        if (cluster == tortoise) {
            // The bytes since the tortoise repeat from here on: grow the
            // output by copying from itself, a period at first, then ever
            // longer runs (a multiple of a period is one too).
            uint32_t period = uint32_t(out - tortoiseAt);
            while (remaining != 0) {
                const uint32_t m = remaining < period ? remaining : period;
                std::memcpy(out, out - period, m);
                out += m;
                remaining -= m;
                period *= 2;
            }
            return;
        }
        ++steps;
        if ((steps & (steps - 1)) == 0) {
            tortoise = cluster;
            tortoiseAt = out;
        }
    }
}

}  // namespace vlfs_image
