#include "image/layout.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/format.h"

namespace vlfs_image {

namespace {

const char kBootPrefix[] = "baremetal/";
const char kAppBootPrefix[] = "Velloran.app/Contents/BareMetal/";

bool hasPrefix(const std::string& s, const char* prefix, size_t length) {
    return s.size() >= length && std::memcmp(s.data(), prefix, length) == 0;
}

uint64_t roundUp(uint64_t value, uint64_t multiple) {
    if (multiple == 0 || value % multiple == 0) return value;
    return value + (multiple - value % multiple);
}

// Image order: bootstrap paths first, then unsigned byte-wise by path (a
// proper prefix first). std::string's compare is memcmp, which is unsigned.
// The bootstrap test and the first 8 bytes of the path are taken once per
// file before sorting, so most comparisons read neither path. Two keys that
// differ order their paths as the bytes would: the first differing byte
// decides, and a zero of the padding sorts a shorter path first.
bool imageOrder(const ImageFile& a, const ImageFile& b) {
    if (a.bootstrap != b.bootstrap) return a.bootstrap;
    if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
    // std::string's order: unsigned bytes, then a proper prefix first.
    const int c = std::memcmp(a.name, b.name, std::min(a.nameSize, b.nameSize));
    return c != 0 ? c < 0 : a.nameSize < b.nameSize;
}

// Call once per file before sorting: fills its sort fields.
void prepareSort(ImageFile* f) {
    f->bootstrap = isBootstrapPath(*f->path);
    f->name = f->path->data();
    f->nameSize = f->path->size();
    f->sortKey = 0;
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t byte = i < f->path->size() ? uint8_t((*f->path)[i]) : 0;
        f->sortKey = f->sortKey << 8 | byte;
    }
}

// Where each region starts, in blocks, and how long the image is in bytes.
struct Geometry {
    uint32_t allocTableBlocks;
    uint32_t directoryBlocks;
    uint32_t dataStart;
    uint32_t clusterCount;
    uint64_t totalBytes;
};

// Computes the geometry, or returns false when a count does not fit its
// 32-bit field or the image would not fit in memory.
bool planGeometry(const std::vector<ImageFile>& files, Geometry* g) {
    uint64_t clusters = 0;
    for (const ImageFile& f : files) {
        if (f.path->size() >= kNameSize) return false;
        if (f.size > std::numeric_limits<uint32_t>::max()) return false;
        clusters += roundUp(f.size, kClusterSize) / kClusterSize;
    }
    // The last cluster, number clusterCount + 1, must stay below the
    // end-of-chain marker.
    if (clusters + kFirstCluster - 1 >= kEndOfChain) return false;
    if (files.size() > std::numeric_limits<uint32_t>::max()) return false;
    const uint64_t tableBlocks = roundUp(4 * (clusters + 2), kBlockSize) / kBlockSize;
    const uint64_t directoryBlocks = roundUp(uint64_t(kEntrySize) * files.size(), kBlockSize) / kBlockSize;
    const uint64_t dataStart = tableBlocks + 1 + directoryBlocks;
    if (dataStart > std::numeric_limits<uint32_t>::max()) return false;
    const uint64_t totalBytes = (dataStart + uint64_t(kBlocksPerCluster) * clusters) * kBlockSize;
    if (totalBytes > std::vector<uint8_t>().max_size()) return false;
    *g = Geometry{uint32_t(tableBlocks), uint32_t(directoryBlocks), uint32_t(dataStart), uint32_t(clusters),
                  totalBytes};
    return true;
}

void appendZeros(std::vector<uint8_t>* out, uint64_t count) { out->insert(out->end(), size_t(count), uint8_t(0)); }

}  // namespace

bool isBootstrapPath(const std::string& path) {
    return hasPrefix(path, kBootPrefix, sizeof kBootPrefix - 1) ||
           hasPrefix(path, kAppBootPrefix, sizeof kAppBootPrefix - 1);
}

bool writeImage(std::vector<ImageFile>& files, std::vector<uint8_t>* out, std::vector<uint8_t>* spare) {
    if (out == nullptr) return false;
    Geometry g;
    if (!planGeometry(files, &g)) return false;
    for (ImageFile& f : files) prepareSort(&f);
    std::sort(files.begin(), files.end(), imageOrder);

    // Reserve before touching `out`, so an allocation failure leaves it as it
    // was. After this no append reallocates: the image is written in one
    // sequential pass and every byte exactly once.
    // A spare more than twice the size needed is freed too, so that an image
    // that shrank does not keep the storage of a much larger one.
    std::vector<uint8_t>* target = spare != nullptr ? spare : out;
    if (spare != nullptr && (spare->capacity() < g.totalBytes || spare->capacity() / 2 > g.totalBytes)) {
        std::vector<uint8_t>().swap(*spare);
    }
    if (target->capacity() < g.totalBytes) {
        std::vector<uint8_t> fresh;
        fresh.reserve(size_t(g.totalBytes));
        target->swap(fresh);
    }
    target->clear();
    if (spare != nullptr) out->swap(*spare);

    // Superblock and allocation table share the zero-filled head.
    const uint64_t tableOffset = kBlockSize;
    const uint64_t directoryOffset = uint64_t(1 + g.allocTableBlocks) * kBlockSize;
    out->resize(size_t(directoryOffset));
    VlFsSuperblock sb = {};
    std::memcpy(sb.magic, kMagic, sizeof sb.magic);
    sb.version = kVersion;
    sb.blockSize = kBlockSize;
    sb.blocksPerCluster = kBlocksPerCluster;
    sb.allocTableStart = 1;
    sb.allocTableBlocks = g.allocTableBlocks;
    sb.directoryStart = 1 + g.allocTableBlocks;
    sb.directoryBlocks = g.directoryBlocks;
    sb.dataStart = g.dataStart;
    sb.clusterCount = g.clusterCount;
    sb.fileCount = uint32_t(files.size());
    encodeSuperblock(sb, out->data());

    // Each non-empty file is one ascending run; runs follow image order.
    uint8_t* table = out->data() + tableOffset;
    store32(table, kEndOfChain);
    store32(table + 4, kEndOfChain);
    uint32_t next = kFirstCluster;
    for (const ImageFile& f : files) {
        const uint32_t count = uint32_t(roundUp(f.size, kClusterSize) / kClusterSize);
        if (count == 0) continue;
        for (uint32_t k = 1; k < count; ++k, ++next) store32(table + 4 * uint64_t(next), next + 1);
        store32(table + 4 * uint64_t(next), kEndOfChain);
        ++next;
    }

    uint8_t entry[kEntrySize];
    next = kFirstCluster;
    for (const ImageFile& f : files) {
        VlFsDirectoryEntry e = {};
        // The name stops at the path's first zero byte, like "%s" would.
        std::memcpy(e.name, f.path->c_str(), std::strlen(f.path->c_str()));
        if (f.size != 0) {
            e.firstCluster = next;
            next += uint32_t(roundUp(f.size, kClusterSize) / kClusterSize);
        }
        e.size = uint32_t(f.size);
        e.flags = f.flags;
        encodeEntry(e, entry);
        out->insert(out->end(), entry, entry + kEntrySize);
    }
    appendZeros(out, uint64_t(g.dataStart) * kBlockSize - out->size());

    for (const ImageFile& f : files) {
        if (f.size == 0) continue;
        out->insert(out->end(), f.data, f.data + f.size);
        appendZeros(out, roundUp(f.size, kClusterSize) - f.size);
    }
    return true;
}

}  // namespace vlfs_image
