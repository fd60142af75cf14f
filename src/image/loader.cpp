#include "image/loader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "image/format.h"
#include "image/path.h"

namespace vlfs_image {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Saturating arithmetic: a result beyond 64 bits lies beyond every image.
uint64_t addSat(uint64_t a, uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
uint64_t mulSat(uint64_t a, uint64_t b) { return a != 0 && b > kMax64 / a ? kMax64 : a * b; }

// The caller's image bytes, read in place: the loader checks and copies from
// them, never from the copy it keeps.
struct ImageView {
    const uint8_t* data;
    uint64_t size;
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

    bool checkSuperblock(ImageGeometry* g, uint64_t* directoryOffset, uint32_t* fileCount);
    // Decodes and checks entry `index`, and hands a named one to `sink`.
    // Call it for every entry, in directory order.
    bool checkEntry(const ImageGeometry& g, uint64_t directoryOffset, uint64_t index, LoadSink* sink);

    // Working storage for a name that is not in normal form.
    std::string normalised;

private:
    bool fail(LoadCheck check, uint64_t value = 0, uint64_t limit = 0) {
        if (why_ != nullptr) {
            why_->check = check;
            why_->value = value;
            why_->limit = limit;
        }
        return false;
    }
    bool checkChain(const ImageGeometry& g, const EntryFields& e, FileExtent* extent);

    const ImageView image_;
    LoadFailure* why_;
    LoadReport* report_;
};

bool Loader::checkSuperblock(ImageGeometry* g, uint64_t* directoryOffset, uint32_t* fileCount) {
    const uint64_t length = image_.size;
    VlFsSuperblock sb = {};
    // The caller checked the length.
    decodeSuperblock(image_.data, &sb);
    if (report_ != nullptr) {
        report_->haveSuperblock = true;
        report_->superblock = sb;
    }
    for (size_t i = 0; i < sizeof kMagic; ++i) {
        if (sb.magic[i] != kMagic[i]) return fail(LoadCheck::kBadMagic, i);
    }
    if (sb.version != kVersion) return fail(LoadCheck::kBadVersion, sb.version, kVersion);
    if (sb.blockSize == 0) return fail(LoadCheck::kZeroBlockSize);
    if (sb.blocksPerCluster == 0) return fail(LoadCheck::kZeroBlocksPerCluster);

    const uint64_t block = sb.blockSize;
    g->clusterLength = block * sb.blocksPerCluster;
    g->tableOffset = block * sb.allocTableStart;
    const uint64_t tableLength = block * sb.allocTableBlocks;
    *directoryOffset = block * sb.directoryStart;
    const uint64_t directoryLength = block * sb.directoryBlocks;
    g->dataOffset = block * sb.dataStart;

    const uint64_t tableEnd = addSat(g->tableOffset, tableLength);
    if (tableEnd > length) return fail(LoadCheck::kTableOutside, tableEnd, length);
    const uint64_t directoryEnd = addSat(*directoryOffset, directoryLength);
    if (directoryEnd > length) return fail(LoadCheck::kDirectoryOutside, directoryEnd, length);
    if (g->dataOffset > length) return fail(LoadCheck::kDataOutside, g->dataOffset, length);
    g->tableEntries = tableLength / 4;
    if (g->tableEntries < uint64_t(sb.clusterCount) + 2) {
        return fail(LoadCheck::kTableTooShort, g->tableEntries, uint64_t(sb.clusterCount) + 2);
    }
    *fileCount = sb.fileCount;
    return true;
}

// Reads the link stored for `cluster`, which the caller checked lies below
// the number of table entries.
uint32_t linkOf(const uint8_t* image, const ImageGeometry& g, uint64_t cluster) {
    return load32(image + g.tableOffset + 4 * cluster);
}

// Checks the whole chain of `e` without copying: every cluster inside the
// table and the image, and no chain ending before `e.size` bytes. A chain
// that loops would read its clusters again as its size asks; Brent's cycle
// search notices the first cluster met twice, and from there on every
// cluster and link is one already checked, so the walk stops. Its cost is
// at most three steps per distinct cluster of the chain.
bool Loader::checkChain(const ImageGeometry& g, const EntryFields& e, FileExtent* extent) {
    const uint64_t length = image_.size;
    uint64_t cluster = e.firstCluster;
    uint64_t remaining = e.size;
    uint64_t tortoise = cluster;
    uint64_t power = 1, lambda = 0;
    extent->firstCluster = e.firstCluster;
    extent->size = e.size;
    extent->contiguous = true;
    extent->offset = 0;
    while (remaining != 0) {
        if (why_ != nullptr) {
            why_->cluster = cluster;
            why_->copied = e.size - remaining;
        }
        if (cluster < kFirstCluster) return fail(LoadCheck::kClusterTooLow);
        if (cluster >= g.tableEntries) return fail(LoadCheck::kClusterOutsideTable, cluster, g.tableEntries);
        const uint64_t n = remaining < g.clusterLength ? remaining : g.clusterLength;
        const uint64_t start = addSat(g.dataOffset, mulSat(cluster - kFirstCluster, g.clusterLength));
        const uint64_t end = addSat(start, n);
        if (end > length) return fail(LoadCheck::kClusterOutsideImage, end, length);
        if (remaining == e.size) extent->offset = start;
        remaining -= n;
        if (remaining == 0) break;
        const uint32_t next = linkOf(image_.data, g, cluster);
        if (next == 0 || next == kEndOfChain) {
            if (why_ != nullptr) why_->copied = e.size - remaining;
            return fail(LoadCheck::kChainEnds, next);
        }
        if (next != cluster + 1) extent->contiguous = false;
        cluster = next;
        if (cluster == tortoise) break;  // a loop: the rest repeats checked clusters
        if (++lambda == power) {
            tortoise = cluster;
            power *= 2;
            lambda = 0;
        }
    }
    // Only a 32-bit host meets a size that a vector cannot hold.
    if (e.size > std::vector<uint8_t>().max_size()) return fail(LoadCheck::kFileTooLarge);
    return true;
}

bool Loader::checkEntry(const ImageGeometry& g, uint64_t directoryOffset, uint64_t index, LoadSink* sink) {
    if (why_ != nullptr) why_->entry = index;
    const uint64_t offset = addSat(directoryOffset, mulSat(index, kEntrySize));
    const uint64_t end = addSat(offset, kEntrySize);
    if (end > image_.size) return fail(LoadCheck::kEntryOutside, end, image_.size);
    // Read in place, name included: only a name out of normal form is copied.
    const uint8_t* entry = image_.data + offset;
    const EntryFields e{load32(entry + offsetof(VlFsDirectoryEntry, firstCluster)),
                        load32(entry + offsetof(VlFsDirectoryEntry, size)),
                        load32(entry + offsetof(VlFsDirectoryEntry, flags))};
    // The name ends at its first zero byte, and after 239 bytes at the latest.
    const char* raw = reinterpret_cast<const char*>(entry);
    const void* zero = std::memchr(raw, 0, kNameSize - 1);
    std::string_view name(raw,
                          zero != nullptr ? size_t(static_cast<const char*>(zero) - raw) : kNameSize - 1);
    const bool inImage = isNormalPath(name);
    if (!inImage) {
        normalizePathInto(name, &normalised);
        name = normalised;
    }
    sink->readEntry(name, e.firstCluster, e.size, e.flags);
    if (name.empty()) return true;
    FileExtent extent;
    if (!checkChain(g, e, &extent)) {
        if (why_ != nullptr) {
            why_->name.assign(name.data(), name.size());
            why_->size = e.size;
        }
        return false;
    }
    sink->addFile(name, inImage, e.flags, extent);
    return true;
}

}  // namespace

bool loadFromImageBytes(const void* bytes, uint64_t length, LoadSink* sink, ImageGeometry* geometry,
                        LoadFailure* why, LoadReport* report) {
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
    // Only a 32-bit host can be handed more bytes than a vector can hold.
    if (length > std::vector<uint8_t>().max_size()) return reject(LoadCheck::kFileTooLarge, length);
    if (why != nullptr) *why = LoadFailure();
    Loader loader(ImageView{static_cast<const uint8_t*>(bytes), length}, why, report);
    ImageGeometry g;
    uint64_t directoryOffset = 0;
    uint32_t fileCount = 0;
    if (!loader.checkSuperblock(&g, &directoryOffset, &fileCount)) return false;
    // Entries must lie inside the image, so its length bounds the count a
    // forged superblock may claim.
    sink->expectFiles(size_t(std::min<uint64_t>(fileCount, (length - directoryOffset) / kEntrySize)));
    for (uint64_t i = 0; i < fileCount; ++i) {
        if (!loader.checkEntry(g, directoryOffset, i, sink)) return false;
    }
    if (geometry != nullptr) *geometry = g;
    return true;
}

void copyFileBytes(const uint8_t* image, const ImageGeometry& g, const FileExtent& extent, uint8_t* out) {
    uint64_t cluster = extent.firstCluster;
    uint64_t remaining = extent.size;
    uint64_t copied = 0;
    uint64_t tortoise = cluster, tortoiseAt = 0;
    uint64_t power = 1, lambda = 0;
    while (remaining != 0) {
        const uint64_t n = remaining < g.clusterLength ? remaining : g.clusterLength;
        std::memcpy(out + copied, image + g.dataOffset + (cluster - kFirstCluster) * g.clusterLength,
                    size_t(n));
        copied += n;
        remaining -= n;
        if (remaining == 0) return;
        cluster = linkOf(image, g, cluster);
        if (cluster == tortoise) {
            // The bytes since the tortoise repeat from here on: grow the
            // output by copying from itself, a period at first, then ever
            // longer runs (a multiple of a period is one too).
            uint64_t period = copied - tortoiseAt;
            while (remaining != 0) {
                const uint64_t m = remaining < period ? remaining : period;
                std::memcpy(out + copied, out + copied - period, size_t(m));
                copied += m;
                remaining -= m;
                period *= 2;
            }
            return;
        }
        if (++lambda == power) {
            tortoise = cluster;
            tortoiseAt = copied;
            power *= 2;
            lambda = 0;
        }
    }
}

}  // namespace vlfs_image
